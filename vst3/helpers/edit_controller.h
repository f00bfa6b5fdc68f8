// EditController (parameters and the component handler), units and program
// lists (EditControllerEx1). UI thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vst3/edit.h"
#include "vst3/helpers/component.h"
#include "vst3/helpers/parameters.h"

namespace Steinberg {
class IPlugView;

namespace Vst {

// Parameters in insertion order (index order) with a lookup by ID. Owns one
// reference of each parameter.
class ParameterContainer {
public:
    ParameterContainer() = default;
    ~ParameterContainer();
    ParameterContainer(const ParameterContainer&) = delete;
    ParameterContainer& operator=(const ParameterContainer&) = delete;

    void init(int32 initialSize = 10) { params_.reserve(static_cast<size_t>(initialSize)); }
    // Takes over the caller's reference; null (reference dropped) for a
    // null parameter or an ID in use already.
    Parameter* addParameter(Parameter* p);
    Parameter* addParameter(const ParameterInfo& info);
    // A negative tag means "the next index".
    Parameter* addParameter(const TChar* title, const TChar* units = nullptr, int32 stepCount = 0,
                            ParamValue defaultValueNormalized = 0., int32 flags = ParameterInfo::kCanAutomate,
                            int32 tag = -1, UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);

    Parameter* getParameter(ParamID tag) const;
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return static_cast<int32>(params_.size()); }
    // Removes and renumbers the lookup; false for an unknown ID.
    bool removeParameter(ParamID tag);
    void removeAll();

private:
    std::vector<IPtr<Parameter>> params_;
    std::map<ParamID, size_t> id2index_;
};

class EditController : public ComponentBase, public IEditController, public IEditController2 {
public:
    EditController();
    ~EditController() override;

    // IPluginBase (both bases). terminate also drops the parameters and handlers.
    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override;
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;
    int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) override;
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) override;
    ParamValue PLUGIN_API plainParamToNormalized(ParamID tag, ParamValue plainValue) override;
    ParamValue PLUGIN_API getParamNormalized(ParamID tag) override;
    // Clamps into [0, 1]; kInvalidArgument for NaN, kResultFalse for an unknown ID.
    tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) override;
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override;
    IPlugView* PLUGIN_API createView(FIDString name) override;

    // IEditController2
    tresult PLUGIN_API setKnobMode(KnobMode mode) override;
    tresult PLUGIN_API openHelp(TBool onlyCheck) override;
    tresult PLUGIN_API openAboutBox(TBool onlyCheck) override;

    // Forwarding to the host's handler: kResultFalse without one.
    tresult beginEdit(ParamID tag);
    tresult performEdit(ParamID tag, ParamValue valueNormalized);
    tresult endEdit(ParamID tag);
    // Forwarding to IComponentHandler2: kNotImplemented without one.
    tresult startGroupEdit();
    tresult finishGroupEdit();
    tresult setDirty(TBool state);
    tresult requestOpenEditor(FIDString name = ViewType::kEditor);

    IComponentHandler* getComponentHandler() const { return componentHandler.get(); }
    static KnobMode getHostKnobMode() { return hostKnobMode; }

    // Editor lifetime hooks (called by EditorView).
    virtual void editorAttached(IPlugView* view);
    virtual void editorRemoved(IPlugView* view);
    virtual void editorDestroyed(IPlugView* view);

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    ORVANE_REFCOUNT_METHODS(ComponentBase)

protected:
    ParameterContainer parameters;
    IPtr<IComponentHandler> componentHandler;
    IPtr<IComponentHandler2> componentHandler2;
    static KnobMode hostKnobMode;
};

class Unit : public FObject {
public:
    Unit(const TChar* name, UnitID unitId, UnitID parentUnitId = kRootUnitId,
         ProgramListID programListId = kNoProgramListId);
    explicit Unit(const UnitInfo& unitInfo);

    const UnitInfo& getInfo() const { return info; }
    UnitID getID() const { return info.id; }
    void setID(UnitID newID) { info.id = newID; }
    const TChar* getName() const { return info.name; }
    void setName(const TChar* newName);
    ProgramListID getProgramListID() const { return info.programListId; }
    void setProgramListID(ProgramListID newID) { info.programListId = newID; }

protected:
    UnitInfo info;
};

class ProgramList : public FObject {
public:
    ProgramList(const TChar* name, ProgramListID listId, UnitID unitId);
    ~ProgramList() override;

    const ProgramListInfo& getInfo() const;
    ProgramListID getID() const { return info_.id; }
    const TChar* getName() const { return info_.name; }
    int32 getCount() const { return static_cast<int32>(programNames_.size()); }
    UnitID getUnitID() const { return unitId_; }

    // Appends and returns the new index; keeps the program parameter in step.
    virtual int32 addProgram(const TChar* name);
    virtual bool setProgramInfo(int32 programIndex, CString attributeId, const TChar* value);
    virtual tresult getProgramInfo(int32 programIndex, CString attributeId, String128 value);
    virtual tresult getProgramName(int32 programIndex, String128 name);
    // Renames, updates the parameter and tells dependents.
    virtual tresult setProgramName(int32 programIndex, const TChar* name);
    virtual tresult hasPitchNames(int32 programIndex);
    virtual tresult getPitchName(int32 programIndex, int16 midiPitch, String128 name);

    // The program-change parameter (ID = list ID, title = list name), made on
    // first use. The first call hands its caller one reference, meant for the
    // controller's ParameterContainer::addParameter; the list keeps its own.
    virtual Parameter* getParameter();

protected:
    mutable ProgramListInfo info_;
    UnitID unitId_;
    std::vector<std::u16string> programNames_;
    std::vector<std::map<std::string, std::u16string>> programInfos_;
    IPtr<StringListParameter> parameter_;
};

class ProgramListWithPitchNames : public ProgramList {
public:
    using ProgramList::ProgramList;

    bool setPitchName(int32 programIndex, int16 pitch, const TChar* pitchName);
    bool removePitchName(int32 programIndex, int16 pitch);

    int32 addProgram(const TChar* name) override;
    tresult hasPitchNames(int32 programIndex) override;
    tresult getPitchName(int32 programIndex, int16 midiPitch, String128 name) override;

private:
    std::vector<std::map<int16, std::u16string>> pitchNames_;
};

class EditControllerEx1 : public EditController, public IUnitInfo {
public:
    EditControllerEx1();
    ~EditControllerEx1() override;

    tresult PLUGIN_API terminate() override;

    // Take over the caller's reference.
    bool addUnit(Unit* unit);
    bool addProgramList(ProgramList* list);
    ProgramList* getProgramList(ProgramListID listId) const;
    // IUnitHandler::notifyProgramListChange on the host's handler, if it has one.
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex = kAllProgramInvalid);

    void update(FObject* changedObject, int32 message) override;

    // IUnitInfo
    int32 PLUGIN_API getUnitCount() override;
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override;
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                      String128 attributeValue) override;
    tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                           String128 name) override;
    UnitID PLUGIN_API getSelectedUnit() override { return selectedUnit; }
    tresult PLUGIN_API selectUnit(UnitID unitId) override;
    tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                    UnitID& unitId) override;
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    ORVANE_REFCOUNT_METHODS(EditController)

protected:
    void removeUnitsAndLists();

    std::vector<IPtr<Unit>> units;
    std::vector<IPtr<ProgramList>> programLists;
    std::map<ProgramListID, size_t> programIndexMap;
    UnitID selectedUnit = kRootUnitId;
};

}  // namespace Vst
}  // namespace Steinberg
