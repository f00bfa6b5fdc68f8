/*
 * Answers the host's questions about parameters, units and program lists from containers that the
 * plug-in fills through the add methods, and forwards edits to the handler the host supplies.
 * Parameters are found by ID or by position, and values cross the host interface in normalized
 * form. A program list can expose itself as a string-list parameter, which it keeps in step as
 * programs are added or renamed. EditControllerEx1 registers itself as a dependent of each list it
 * accepts, so a rename travels from the list through update() to the host's unit handler. Both
 * terminate methods empty the containers they own before calling their base class.
 */
#include "vst3/helpers/edit_controller.h"

#include <cmath>

#include "vst3/helpers/ustring.h"

namespace Steinberg {
namespace Vst {

// ---------------------------------------------------------------- ParameterContainer

ParameterContainer::~ParameterContainer() = default;

// Adopting comes first, so every early return drops the caller's reference. After a null result
// for a duplicate ID the caller must not touch p again, since that reference may have been the
// last one.
Parameter* ParameterContainer::addParameter(Parameter* p) {
    IPtr<Parameter> owned = IPtr<Parameter>::adopt(p);
    if (!owned || id2index_.count(p->getInfo().id) != 0) return nullptr;
    // The size before push_back is the position the new parameter is about to take: with two
    // parameters stored, the third is mapped to 2.
    id2index_[p->getInfo().id] = params_.size();
    params_.push_back(std::move(owned));
    return p;
}

// The new object's only reference goes straight to the pointer overload, so a refused parameter is
// destroyed there and nothing leaks.
Parameter* ParameterContainer::addParameter(const ParameterInfo& info) {
    return addParameter(new Parameter(info));
}

Parameter* ParameterContainer::addParameter(const TChar* title, const TChar* units, int32 stepCount,
                                            ParamValue defaultValueNormalized, int32 flags, int32 tag,
                                            UnitID unitID, const TChar* shortTitle) {
    // With three parameters stored, a tag of -1 becomes ID 3. The number comes from the count and
    // not from the IDs in use, so if 3 was given out explicitly before, the add is refused and
    // returns null.
    if (tag < 0) tag = getParameterCount();
    return addParameter(new Parameter(title, static_cast<ParamID>(tag), units, defaultValueNormalized, stepCount,
                                      flags, unitID, shortTitle));
}

// The returned pointer is borrowed: the container keeps its reference, and the pointer is good
// only while the parameter stays in it or is held elsewhere.
Parameter* ParameterContainer::getParameter(ParamID tag) const {
    auto it = id2index_.find(tag);
    return it == id2index_.end() ? nullptr : params_[it->second].get();
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return params_[static_cast<size_t>(index)].get();
}

bool ParameterContainer::removeParameter(ParamID tag) {
    auto it = id2index_.find(tag);
    if (it == id2index_.end()) return false;
    params_.erase(params_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing shifts every later parameter down by one, so the stored positions are rebuilt. With
    // IDs 10, 20 and 30, removing 20 moves 30 from position 2 to 1; its old entry would point past
    // the end.
    id2index_.clear();
    for (size_t i = 0; i < params_.size(); ++i) id2index_[params_[i]->getInfo().id] = i;
    return true;
}

void ParameterContainer::removeAll() {
    id2index_.clear();
    params_.clear();
}

// ---------------------------------------------------------------- EditController

KnobMode EditController::hostKnobMode = kCircularMode;

EditController::EditController() = default;
EditController::~EditController() = default;

tresult PLUGIN_API EditController::initialize(FUnknown* context) { return ComponentBase::initialize(context); }

// Parameter pointers obtained earlier from the container must not be used after this, unless the
// caller holds its own reference. Edits attempted later find no handler and return the same codes
// as before one was set.
tresult PLUGIN_API EditController::terminate() {
    parameters.removeAll();
    componentHandler.reset();
    componentHandler2.reset();
    return ComponentBase::terminate();
}

// The three state methods are defaults that never touch the stream; a subclass with state to save
// or restore overrides them.
tresult PLUGIN_API EditController::setComponentState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API EditController::setState(IBStream*) { return kNotImplemented; }
tresult PLUGIN_API EditController::getState(IBStream*) { return kNotImplemented; }

int32 PLUGIN_API EditController::getParameterCount() { return parameters.getParameterCount(); }

// Takes a position from 0 to count - 1, not an ID. Outside that range info is left as it was.
tresult PLUGIN_API EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    Parameter* p = parameters.getParameterByIndex(paramIndex);
    if (p == nullptr) return kResultFalse;
    info = p->getInfo();
    return kResultTrue;
}

// The parameter does the formatting; an unknown ID, a null buffer and a failed conversion all give
// the same kResultFalse.
tresult PLUGIN_API EditController::getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string) {
    Parameter* p = parameters.getParameter(tag);
    if (p == nullptr || string == nullptr) return kResultFalse;
    return p->toString(valueNormalized, string) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API EditController::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) {
    Parameter* p = parameters.getParameter(tag);
    if (p == nullptr || string == nullptr) return kResultFalse;
    return p->fromString(string, valueNormalized) ? kResultTrue : kResultFalse;
}

// An unknown ID hands the value back unchanged, so the caller cannot tell this from a parameter
// whose plain and normalized values are equal.
ParamValue PLUGIN_API EditController::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) {
    Parameter* p = parameters.getParameter(tag);
    return p != nullptr ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue PLUGIN_API EditController::plainParamToNormalized(ParamID tag, ParamValue plainValue) {
    Parameter* p = parameters.getParameter(tag);
    return p != nullptr ? p->toNormalized(plainValue) : plainValue;
}

// The 0.0 for an unknown ID looks the same as a parameter standing at its minimum.
ParamValue PLUGIN_API EditController::getParamNormalized(ParamID tag) {
    Parameter* p = parameters.getParameter(tag);
    return p != nullptr ? p->getNormalized() : 0.0;
}

// The ID is checked before the value, so NaN for an unknown ID gives kResultFalse. For a known ID,
// NaN is turned away before it can reach the parameter. The host's handler is not called from
// here.
tresult PLUGIN_API EditController::setParamNormalized(ParamID tag, ParamValue value) {
    Parameter* p = parameters.getParameter(tag);
    if (p == nullptr) return kResultFalse;
    if (std::isnan(value)) return kInvalidArgument;
    p->setNormalized(value);
    return kResultTrue;
}

tresult PLUGIN_API EditController::setComponentHandler(IComponentHandler* handler) {
    // Setting the handler already held is a no-op, which also saves querying it again.
    if (handler == componentHandler.get()) return kResultTrue;
    componentHandler.reset(handler);
    // The query result already carries a reference, so it is adopted and not counted again. Asking
    // anew for each handler keeps both pointers on the same host object.
    componentHandler2 = IPtr<IComponentHandler2>::adopt(queryInterfaceOf<IComponentHandler2>(handler));
    return kResultTrue;
}

// The default offers no editor; a subclass with one returns its view here.
IPlugView* PLUGIN_API EditController::createView(FIDString) { return nullptr; }

tresult PLUGIN_API EditController::setKnobMode(KnobMode mode) {
    // The mode is a static member, so a call on one controller changes it for all controllers
    // sharing this code.
    hostKnobMode = mode;
    return kResultTrue;
}

tresult PLUGIN_API EditController::openHelp(TBool) { return kResultFalse; }
tresult PLUGIN_API EditController::openAboutBox(TBool) { return kResultFalse; }

// The edit calls only inform the host. In particular, performEdit leaves the controller's own
// parameter as it is; setParamNormalized is what changes that.
tresult EditController::beginEdit(ParamID tag) {
    return componentHandler ? componentHandler->beginEdit(tag) : kResultFalse;
}

tresult EditController::performEdit(ParamID tag, ParamValue valueNormalized) {
    return componentHandler ? componentHandler->performEdit(tag, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID tag) { return componentHandler ? componentHandler->endEdit(tag) : kResultFalse; }

// Group edits, the dirty flag and editor requests need the optional second interface, so they can
// return kNotImplemented even while beginEdit and performEdit work.
tresult EditController::startGroupEdit() {
    return componentHandler2 ? componentHandler2->startGroupEdit() : kNotImplemented;
}

tresult EditController::finishGroupEdit() {
    return componentHandler2 ? componentHandler2->finishGroupEdit() : kNotImplemented;
}

tresult EditController::setDirty(TBool state) {
    return componentHandler2 ? componentHandler2->setDirty(state) : kNotImplemented;
}

tresult EditController::requestOpenEditor(FIDString name) {
    return componentHandler2 ? componentHandler2->requestOpenEditor(name) : kNotImplemented;
}

// Empty hooks, so a subclass overrides just the ones it needs.
void EditController::editorAttached(IPlugView*) {}
void EditController::editorRemoved(IPlugView*) {}
void EditController::editorDestroyed(IPlugView*) {}

// Tries the interfaces added at this level, then passes any other ID down to ComponentBase.
tresult PLUGIN_API EditController::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IEditController>(this, iid, obj) || queryAs<IEditController2>(this, iid, obj)) return kResultOk;
    return ComponentBase::queryInterface(iid, obj);
}

// ---------------------------------------------------------------- Unit

Unit::Unit(const TChar* name, UnitID unitId, UnitID parentUnitId, ProgramListID programListId) {
    // Zeroing first leaves no indeterminate characters after the name, as the whole struct is
    // later copied out to the host.
    std::memset(&info, 0, sizeof(info));
    strcpy16(info.name, 128, name);
    info.id = unitId;
    info.parentUnitId = parentUnitId;
    info.programListId = programListId;
}

Unit::Unit(const UnitInfo& unitInfo) : info(unitInfo) {}

void Unit::setName(const TChar* newName) {
    // Clears the full array so that no tail of a longer old name remains behind a shorter new one.
    std::memset(info.name, 0, sizeof(info.name));
    strcpy16(info.name, 128, newName);
}

// ---------------------------------------------------------------- ProgramList

ProgramList::ProgramList(const TChar* name, ProgramListID listId, UnitID unitId) : unitId_(unitId) {
    std::memset(&info_, 0, sizeof(info_));
    strcpy16(info_.name, 128, name);
    info_.id = listId;
}

ProgramList::~ProgramList() = default;

// The count is refreshed on each call, not when programs are added. The result refers to the
// member itself, so a reference kept across addProgram shows the old count until getInfo runs
// again.
const ProgramListInfo& ProgramList::getInfo() const {
    info_.programCount = getCount();
    return info_;
}

// Names and attribute maps grow together, which lets the other methods check an index against
// getCount() alone and use it in both vectors. The first program gets index 0. A null name is
// stored as empty text, and changed() is not called here.
int32 ProgramList::addProgram(const TChar* name) {
    programNames_.emplace_back(name != nullptr ? name : u"");
    programInfos_.emplace_back();
    if (parameter_) parameter_->appendString(programNames_.back().c_str());
    return getCount() - 1;
}

bool ProgramList::setProgramInfo(int32 programIndex, CString attributeId, const TChar* value) {
    if (programIndex < 0 || programIndex >= getCount() || attributeId == nullptr) return false;
    // Adds the attribute or overwrites it. A null value is stored as empty text, so getProgramInfo
    // then succeeds with an empty string, whereas an attribute that was never set gives
    // kResultFalse.
    programInfos_[static_cast<size_t>(programIndex)][attributeId] = value != nullptr ? value : u"";
    return true;
}

tresult ProgramList::getProgramInfo(int32 programIndex, CString attributeId, String128 value) {
    if (programIndex < 0 || programIndex >= getCount() || attributeId == nullptr || value == nullptr) {
        return kResultFalse;
    }
    const auto& attributes = programInfos_[static_cast<size_t>(programIndex)];
    auto it = attributes.find(attributeId);
    if (it == attributes.end()) return kResultFalse;
    strcpy16(value, 128, it->second.c_str());
    return kResultTrue;
}

tresult ProgramList::getProgramName(int32 programIndex, String128 name) {
    if (programIndex < 0 || programIndex >= getCount() || name == nullptr) return kResultFalse;
    strcpy16(name, 128, programNames_[static_cast<size_t>(programIndex)].c_str());
    return kResultTrue;
}

tresult ProgramList::setProgramName(int32 programIndex, const TChar* name) {
    if (programIndex < 0 || programIndex >= getCount()) return kResultFalse;
    programNames_[static_cast<size_t>(programIndex)] = name != nullptr ? name : u"";
    // The stored name and the parameter are both updated before changed(), so dependents that read
    // back during the notification already see the new name.
    if (parameter_) parameter_->replaceString(programIndex, programNames_[static_cast<size_t>(programIndex)].c_str());
    changed();
    return kResultTrue;
}

tresult ProgramList::hasPitchNames(int32) { return kResultFalse; }

tresult ProgramList::getPitchName(int32, int16, String128) { return kResultFalse; }

// Only the result of the first call may be given to addParameter, which takes over a reference.
// Later calls return a borrowed pointer, and adopting that would use up the list's own reference.
// As the list ID doubles as the parameter ID, no other parameter of the controller may use it.
Parameter* ProgramList::getParameter() {
    if (!parameter_) {
        auto* p = new StringListParameter(
            info_.name, static_cast<ParamID>(info_.id), nullptr,
            ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, unitId_);
        // Programs added before the first call are copied in here; addProgram appends the later
        // ones itself.
        for (const auto& name : programNames_) p->appendString(name.c_str());
        // The creation reference goes to the caller; the list keeps its own.
        parameter_.reset(p);
        return p;
    }
    return parameter_.get();
}

// Replaces any name already set for that pitch. A null name is refused, not stored as empty;
// removePitchName is the way to take one out.
bool ProgramListWithPitchNames::setPitchName(int32 programIndex, int16 pitch, const TChar* pitchName) {
    if (programIndex < 0 || programIndex >= getCount() || pitchName == nullptr) return false;
    pitchNames_[static_cast<size_t>(programIndex)][pitch] = pitchName;
    return true;
}

// True only if the pitch had a name to remove.
bool ProgramListWithPitchNames::removePitchName(int32 programIndex, int16 pitch) {
    if (programIndex < 0 || programIndex >= getCount()) return false;
    return pitchNames_[static_cast<size_t>(programIndex)].erase(pitch) != 0;
}

// Adds an empty pitch map for each program, so an index below getCount() is also valid in
// pitchNames_.
int32 ProgramListWithPitchNames::addProgram(const TChar* name) {
    pitchNames_.emplace_back();
    return ProgramList::addProgram(name);
}

tresult ProgramListWithPitchNames::hasPitchNames(int32 programIndex) {
    if (programIndex < 0 || programIndex >= getCount()) return kResultFalse;
    return pitchNames_[static_cast<size_t>(programIndex)].empty() ? kResultFalse : kResultTrue;
}

tresult ProgramListWithPitchNames::getPitchName(int32 programIndex, int16 midiPitch, String128 name) {
    if (programIndex < 0 || programIndex >= getCount() || name == nullptr) return kResultFalse;
    const auto& names = pitchNames_[static_cast<size_t>(programIndex)];
    auto it = names.find(midiPitch);
    if (it == names.end()) return kResultFalse;
    strcpy16(name, 128, it->second.c_str());
    return kResultTrue;
}

// ---------------------------------------------------------------- EditControllerEx1

EditControllerEx1::EditControllerEx1() = default;

// Covers a controller destroyed without terminate(); after terminate() the containers are already
// empty and this does nothing.
EditControllerEx1::~EditControllerEx1() { removeUnitsAndLists(); }

void EditControllerEx1::removeUnitsAndLists() {
    // Unregisters before the references go, because a list that is also held elsewhere outlives
    // this controller and must not keep it as a dependent.
    for (auto& list : programLists) list->removeDependent(this);
    programLists.clear();
    programIndexMap.clear();
    units.clear();
}

tresult PLUGIN_API EditControllerEx1::terminate() {
    removeUnitsAndLists();
    return EditController::terminate();
}

// Units keep the order in which they were added, which is the index order of getUnitInfo. IDs are
// not checked for duplicates.
bool EditControllerEx1::addUnit(Unit* unit) {
    if (unit == nullptr) return false;
    units.push_back(IPtr<Unit>::adopt(unit));
    return true;
}

// A list whose ID is taken is refused and its reference dropped, as in
// ParameterContainer::addParameter. The list's program parameter is not added here; the caller
// passes getParameter() to the parameter container itself.
bool EditControllerEx1::addProgramList(ProgramList* list) {
    IPtr<ProgramList> owned = IPtr<ProgramList>::adopt(list);
    if (!owned || programIndexMap.count(list->getID()) != 0) return false;
    programIndexMap[list->getID()] = programLists.size();
    programLists.push_back(std::move(owned));
    // The raw pointer is still valid although owned was moved from, since the vector now holds the
    // reference.
    list->addDependent(this);
    return true;
}

ProgramList* EditControllerEx1::getProgramList(ProgramListID listId) const {
    auto it = programIndexMap.find(listId);
    return it == programIndexMap.end() ? nullptr : programLists[it->second].get();
}

tresult EditControllerEx1::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
    // The interface is queried afresh for each notification and the reference released afterwards,
    // so nothing has to be reset when the handler changes.
    IUnitHandler* unitHandler = queryInterfaceOf<IUnitHandler>(componentHandler.get());
    if (unitHandler == nullptr) return kResultFalse;
    tresult result = unitHandler->notifyProgramListChange(listId, programIndex);
    unitHandler->release();
    return result;
}

// Finds the sender by comparing pointers. The message does not say which program changed, so the
// host gets kAllProgramInvalid in place of an index. Other messages from an owned list end here;
// those from any other object go to the base class.
void EditControllerEx1::update(FObject* changedObject, int32 message) {
    for (auto& list : programLists) {
        if (list.get() == changedObject) {
            if (message == kChanged) notifyProgramListChange(list->getID(), kAllProgramInvalid);
            return;
        }
    }
    EditController::update(changedObject, message);
}

int32 PLUGIN_API EditControllerEx1::getUnitCount() { return static_cast<int32>(units.size()); }

tresult PLUGIN_API EditControllerEx1::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kResultFalse;
    info = units[static_cast<size_t>(unitIndex)]->getInfo();
    return kResultTrue;
}

int32 PLUGIN_API EditControllerEx1::getProgramListCount() { return static_cast<int32>(programLists.size()); }

tresult PLUGIN_API EditControllerEx1::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    if (listIndex < 0 || listIndex >= getProgramListCount()) return kResultFalse;
    info = programLists[static_cast<size_t>(listIndex)]->getInfo();
    return kResultTrue;
}

// This and the next three methods look the list up by ID and let it check the program index, so an
// unknown list and a bad index both give kResultFalse.
tresult PLUGIN_API EditControllerEx1::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
    ProgramList* list = getProgramList(listId);
    return list != nullptr ? list->getProgramName(programIndex, name) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                                     String128 attributeValue) {
    ProgramList* list = getProgramList(listId);
    return list != nullptr ? list->getProgramInfo(programIndex, attributeId, attributeValue) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::hasProgramPitchNames(ProgramListID listId, int32 programIndex) {
    ProgramList* list = getProgramList(listId);
    return list != nullptr ? list->hasPitchNames(programIndex) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                          String128 name) {
    ProgramList* list = getProgramList(listId);
    return list != nullptr ? list->getPitchName(programIndex, midiPitch, name) : kResultFalse;
}

// Stores the ID without checking that such a unit was added.
tresult PLUGIN_API EditControllerEx1::selectUnit(UnitID unitId) {
    selectedUnit = unitId;
    return kResultTrue;
}

// The default maps no bus to a unit and leaves the output argument untouched.
tresult PLUGIN_API EditControllerEx1::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) {
    return kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

// Adds IUnitInfo to what EditController already answers.
tresult PLUGIN_API EditControllerEx1::queryInterface(const TUID iid, void** obj) {
    if (queryAs<IUnitInfo>(this, iid, obj)) return kResultOk;
    return EditController::queryInterface(iid, obj);
}

}  // namespace Vst
}  // namespace Steinberg
