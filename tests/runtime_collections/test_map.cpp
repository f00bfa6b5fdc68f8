// Maps and sets: the Node scripts (insertion order, SameValueZero keys,
// mutation during iteration), sets and property order, the growth and
// compaction rules, reference keys and values, and the iteration trap.
#include <cmath>
#include <functional>

#include "tests/runtime_collections/support.h"

using namespace coltest;

namespace {

// The key of a script line: a number's bits or a string's hex.
struct KeyOps {
  // Selects between the number and the string form of the map calls; runScript creates the map
  // with the matching key kind.
  bool isNum;
  std::string text(lmr_map* m, double index) const {
    if (isNum) return hexOf(lmr_map_iter_key_f64(m, index));
    // The accessor returns a counted reference, which is released once the bytes have been turned
    // into hex.
    lmr_str* s = lmr_map_iter_key_str(m, index);
    std::string h;
    for (unsigned char c : str(s)) {
      char b[3];
      snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    lmr_str_release(s);
    return h.empty() ? "-" : h;
  }
  // Calls f with the key as the map's operations take it; string keys are
  // fresh strings each time, so lookups compare bytes, not identity.
  template <typename F>
  auto with(const std::string& key, F f) const {
    // The callback tells the two cases apart by its string argument, which is null for number
    // keys.
    if (isNum) return f(hexNum(key), nullptr);
    lmr_str* s = mkstr(hexStr(key));
    // The result is kept in a variable so that the key can be released before returning. A
    // callback must therefore return a value.
    auto r = f(0.0, s);
    lmr_str_release(s);
    return r;
  }
};

bool mapSet(const KeyOps& k, lmr_map* m, const std::string& key, double v) {
  return k.with(key, [&](double d, lmr_str* s) {
    if (s)
      lmr_map_set_str_f64(m, s, v);
    else
      lmr_map_set_f64_f64(m, d, v);
    // Setting has no result to report; this value is here because with() stores what its callback
    // returns.
    return true;
  });
}

bool mapDelete(const KeyOps& k, lmr_map* m, const std::string& key) {
  return k.with(key, [&](double d, lmr_str* s) { return s ? lmr_map_delete_str(m, s) : lmr_map_delete_f64(m, d); });
}

// One visit "key:value" of a live entry.
std::string visit(const KeyOps& k, lmr_map* m, double i) {
  return k.text(m, i) + ":" + hexOf(lmr_map_iter_val_f64(m, i));
}

// A whole iteration; `onVisit(n)` runs after the n-th visited entry.
std::string walk(const KeyOps& k, lmr_map* m, const std::function<void(int)>& onVisit) {
  std::string out;
  int n = 0;
  // Entering holds off compaction, so index i keeps meaning the same slot while the callback
  // deletes and adds entries.
  lmr_map_iter_enter(m);
  // The count is read again in each round, so entries appended by the callback are visited in the
  // same walk.
  for (double i = 0; i < lmr_map_iter_count(m); i++) {
    if (!lmr_map_iter_live(m, i)) continue;
    if (!out.empty()) out += ",";
    out += visit(k, m, i);
    // n numbers the visited entries, not the slots, so dead slots do not shift it. The entry's
    // text is taken before the callback runs, which lets the callback delete that very entry.
    onVisit(n++);
  }
  lmr_map_iter_exit(m);
  return out.empty() ? "-" : out;
}

// Runs one script on a fresh map. On entry `at` is the "case" row; on return it is the "end" row,
// and the caller's loop steps past it.
void runScript(const std::vector<std::vector<std::string>>& rows, size_t& at) {
  const std::string kind = rows[at][1];
  KeyOps k{kind == "num"};
  lmr_map* m = lmr_map_new(k.isNum ? LMR_MAP_KEY_NUMBER : LMR_MAP_KEY_STRING, LMR_MAP_VAL_NUMBER, nullptr, nullptr,
                           nullptr);
  std::string caseLine = std::to_string(at);
  for (at++; at < rows.size() && rows[at][0] != "end"; at++) {
    const auto& r = rows[at];
    const std::string& op = r[0];
    std::string where = "case at line " + caseLine + ", op " + std::to_string(at) + " " + op;
    if (op == "set") {
      mapSet(k, m, r[1], hexNum(r[2]));
    } else if (op == "del") {
      EXPECT_EQ(mapDelete(k, m, r[1]), r[2] == "1") << where;
    } else if (op == "has") {
      bool has = k.with(r[1], [&](double d, lmr_str* s) { return s ? lmr_map_has_str(m, s) : lmr_map_has_f64(m, d); });
      EXPECT_EQ(has, r[2] == "1") << where;
    } else if (op == "get") {
      // A starting value that shows up in the comparison below if the lookup reports success
      // without writing a result.
      double v = -12345;
      bool found = k.with(r[1], [&](double d, lmr_str* s) {
        return s ? lmr_map_get_str_f64(m, s, &v) : lmr_map_get_f64_f64(m, d, &v);
      });
      EXPECT_EQ(found, r[2] != "-") << where;
      // The value is compared only when both sides found the key; a disagreement has already been
      // reported, and "-" is not a number.
      if (found && r[2] != "-") {
        EXPECT_EQ(hexOf(v), r[2]) << where;
      }
    } else if (op == "size") {
      EXPECT_EQ(lmr_map_size(m), std::stod(r[1])) << where;
    } else if (op == "dump") {
      EXPECT_EQ(walk(k, m, [](int) {}), r[1]) << where;
    } else if (op == "walk") {
      // One change to make during the walk: `at` is the number of the visit after which it runs,
      // counted from 0.
      struct Act {
        int at;
        std::string op, key;
        double v;
      };
      std::vector<Act> acts;
      // Actions are separated by semicolons and have the form visit:op:key, with :value added for
      // a set. A clear needs a key field as well, because the third field is read for all actions.
      for (const auto& a : split(r[1], ';')) {
        auto f = split(a, ':');
        acts.push_back({std::stoi(f[0]), f[1], f[2], f.size() > 3 ? hexNum(f[3]) : 0});
      }
      // Actions with the same visit number run in the order listed. An op other than "del" or
      // "set" clears the map.
      std::string seen = walk(k, m, [&](int n) {
        for (const Act& a : acts) {
          if (a.at != n) continue;
          if (a.op == "del")
            mapDelete(k, m, a.key);
          else if (a.op == "set")
            mapSet(k, m, a.key, a.v);
          else
            lmr_map_clear(m);
        }
      });
      EXPECT_EQ(seen, r[2]) << where << " " << r[1];
      EXPECT_EQ(m->iterating, 0u);
    } else if (op == "clear") {
      lmr_map_clear(m);
    } else {
      ADD_FAILURE() << "unknown op " << where;
    }
    // The index invariant: at most half full, so every probe ends.
    if (m->nbuckets) {
      // `used` counts dead slots as well as live entries, so deleting keys does not loosen this
      // bound. A map that has no buckets yet is skipped.
      EXPECT_GE(m->nbuckets, 2 * m->used) << where;
    }
  }
  lmr_map_release(m);
}

// A minimal counted object whose count the tests can read directly, to see who holds a reference.
struct Obj {
  int64_t rc;
};
// Number of objects made by newObj and not yet deleted. Tests that use it set it to 0 first and
// expect 0 at the end.
int g_live = 0;
void* objRetain(void* p) {
  static_cast<Obj*>(p)->rc++;
  return p;
}
// The last release deletes the object, so it must not bring the count of an object on the stack to
// 0.
void objRelease(void* p) {
  Obj* o = static_cast<Obj*>(p);
  if (--o->rc == 0) {
    g_live--;
    delete o;
  }
}
Obj* newObj() {
  g_live++;
  return new Obj{1};
}

}  // namespace

TEST(MapScripts, MatchNode) {
  auto rows = readTable("maps.txt");
  size_t cases = 0;
  // runScript moves `at` to the script's "end" row, and the increment here then reaches the next
  // "case" row.
  for (size_t at = 0; at < rows.size(); at++) {
    ASSERT_EQ(rows[at][0], "case") << "line " << at;
    runScript(rows, at);
    cases++;
  }
  // Guards against a short or empty table, which would otherwise pass without testing much.
  EXPECT_GT(cases, 80u);
}

TEST(SetCases, SetsAndPropertyOrderMatchNode) {
  auto rows = readTable("sets.txt");
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    std::string where = r[0] + " " + r[1];
    if (r[0] == "numset") {
      lmr_map* set = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
      lmr_arr* in = lmr_arr_new(LMR_ARR_NUMBER, 0);
      for (double x : hexNums(r[1])) lmr_arr_push_f64(in, x);
      lmr_set_add_all(set, in);
      lmr_arr* out = lmr_set_to_arr_f64(set);
      std::vector<double> want = hexNums(r[2]);
      ASSERT_EQ(out->len, want.size()) << where;
      EXPECT_EQ(lmr_map_size(set), static_cast<double>(want.size()));
      for (size_t i = 0; i < want.size(); i++) {
        double got = out->items[i].f64;
        // Node shows its own NaN; the set keeps the canonical one.
        if (std::isnan(want[i]))
          EXPECT_EQ(bitsOf(got), 0x7FF8000000000000ull) << where;
        else
          EXPECT_EQ(bitsOf(got), bitsOf(want[i])) << where << " #" << i;
      }
      lmr_arr_release(out);
      lmr_arr_release(in);
      lmr_map_release(set);
    } else if (r[0] == "strset") {
      lmr_map* set = lmr_map_new(LMR_MAP_KEY_STRING, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
      lmr_arr* in = lmr_arr_new(LMR_ARR_STRING, 0);
      // Pushing hands the new string's reference to the array, so it is not released here.
      for (const auto& s : hexStrs(r[1])) lmr_arr_push_ref(in, mkstr(s));
      lmr_set_add_all(set, in);
      lmr_arr_release(in);  // the set holds its own references
      lmr_arr* out = lmr_set_to_arr_str(set);
      std::vector<std::string> want = hexStrs(r[2]);
      ASSERT_EQ(out->len, want.size()) << where;
      for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(str(static_cast<lmr_str*>(out->items[i].ref)), want[i]);
      lmr_arr_release(out);
      lmr_map_release(set);
    } else if (r[0] == "props") {
      lmr_map* m = lmr_map_new(LMR_MAP_KEY_STRING, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
      double n = 0;
      // Each item is a sign and a key in hex: "+" sets the key and any other sign deletes it. The
      // values only count upwards and are not read back, since the test is about key order.
      for (const auto& op : split(r[1], ',')) {
        lmr_str* k = mkstr(hexStr(op.substr(1)));
        if (op[0] == '+')
          lmr_map_set_str_f64(m, k, n++);
        else
          lmr_map_delete_str(m, k);
        // The map keeps its own reference to a key it stores, so the local one is released after
        // either operation.
        lmr_str_release(k);
      }
      lmr_arr* keys = lmr_map_keys_js_order(m);
      std::vector<std::string> want = hexStrs(r[2]);
      ASSERT_EQ(keys->len, want.size()) << where;
      for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(str(static_cast<lmr_str*>(keys->items[i].ref)), want[i]) << where << " #" << i;
      lmr_arr_release(keys);
      lmr_map_release(m);
    } else {
      ADD_FAILURE() << "unknown case " << where;
    }
  }
}

TEST(MapLayout, GrowthOfEntriesAndBuckets) {
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_BOOL, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->cap, 0u);
  EXPECT_EQ(m->nbuckets, 0u);
  EXPECT_FALSE(lmr_map_has_f64(m, 1));  // no buckets yet: nothing found
  // Entry capacity and bucket count expected after each insertion. Eight entries fit the first
  // allocation of 8 and 16, and the ninth doubles both.
  const std::pair<uint64_t, uint64_t> after[] = {{8, 16}, {8, 16}, {8, 16}, {8, 16}, {8, 16}, {8, 16},
                                                 {8, 16}, {8, 16}, {16, 32}, {16, 32}};
  double key = 0;
  for (auto [cap, buckets] : after) {
    // The key is raised within the call, so afterwards it equals the number of insertions made,
    // which the messages rely on.
    lmr_map_set_f64_bool(m, key++, true);
    EXPECT_EQ(m->cap, cap) << "after " << key << " insertions";
    EXPECT_EQ(m->nbuckets, buckets) << "after " << key << " insertions";
  }
  uint8_t v = 0;
  EXPECT_TRUE(lmr_map_get_f64_bool(m, 3, &v));
  EXPECT_EQ(v, 1);
  lmr_map_set_f64_bool(m, 3, false);  // replacing keeps the position
  // Keys 0 to 9 went in by ascending order, so slot 3 holds key 3. The replaced value is found
  // there and `used` stays at 10, so no slot was added.
  EXPECT_EQ(m->entries[3].value, 0u);
  EXPECT_EQ(m->used, 10u);
  lmr_map_release(m);
}

TEST(MapLayout, CompactionWaitsForTheLastIteration) {
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
  for (int i = 0; i < 20; i++) lmr_map_set_f64_f64(m, i, i * 10);
  lmr_map_iter_enter(m);
  lmr_map_iter_enter(m);
  // 12 of 20 entries die while two iterations are open. Their slots stay in place, so the next key
  // makes 21 used slots.
  for (int i = 0; i < 12; i++) EXPECT_TRUE(lmr_map_delete_f64(m, i));
  lmr_map_set_f64_f64(m, 100, 1);  // appended after the dead slots
  EXPECT_EQ(m->used, 21u);
  lmr_map_iter_exit(m);
  EXPECT_EQ(m->used, 21u);  // one iteration still runs
  lmr_map_iter_exit(m);
  // 21 slots less 12 dead ones leave 9: keys 12 to 19 at indexes 0 to 7, then key 100 at index 8.
  EXPECT_EQ(m->used, 9u);
  EXPECT_EQ(lmr_map_iter_key_f64(m, 0), 12);
  EXPECT_EQ(lmr_map_iter_key_f64(m, 8), 100);
  double v;
  // Key 19 moved from slot 19 to slot 7, so a bucket still pointing at the old slot would not find
  // it.
  EXPECT_TRUE(lmr_map_get_f64_f64(m, 19, &v));  // the index was rebuilt
  EXPECT_EQ(v, 190);
  lmr_map_iter_exit(m);  // an unmatched exit stays at 0
  EXPECT_EQ(m->iterating, 0u);
  lmr_map_release(m);

  // Fewer than 16 entries used: no compaction however many are dead.
  lmr_map* n = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
  for (int i = 0; i < 15; i++) lmr_map_set_f64_f64(n, i, i);
  // 14 of the 15 slots are dead, yet the exit below leaves them all in place because of the
  // minimum size.
  for (int i = 0; i < 14; i++) lmr_map_delete_f64(n, i);
  lmr_map_iter_enter(n);
  lmr_map_iter_exit(n);
  EXPECT_EQ(n->used, 15u);
  lmr_map_release(n);
}

TEST(MapLayout, ClearDuringIterationKeepsIndexes) {
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
  for (int i = 0; i < 5; i++) lmr_map_set_f64_f64(m, i, i);
  lmr_map_iter_enter(m);
  // With an iteration open, clearing marks the five slots dead without removing them, so an index
  // the iteration holds stays valid.
  lmr_map_clear(m);
  EXPECT_EQ(m->used, 5u);
  EXPECT_EQ(lmr_map_size(m), 0);
  for (double i = 0; i < 5; i++) EXPECT_FALSE(lmr_map_iter_live(m, i));
  // Key 2 gets the new slot 5 and its old slot stays dead. The liveness check answers false for
  // indexes that are past the end, negative or NaN, where the key and value accessors trap.
  lmr_map_set_f64_f64(m, 2, 7);
  EXPECT_TRUE(lmr_map_iter_live(m, 5));
  EXPECT_FALSE(lmr_map_iter_live(m, 6));
  EXPECT_FALSE(lmr_map_iter_live(m, -1));
  EXPECT_FALSE(lmr_map_iter_live(m, NAN));
  lmr_map_iter_exit(m);
  // With no iteration open, clearing drops the slots too and `used` returns to 0.
  lmr_map_clear(m);
  EXPECT_EQ(m->used, 0u);
  lmr_map_release(m);
}

TEST(MapOwnership, ReferenceKeysGivenAtCreation) {
  g_live = 0;
  lmr_map* m = lmr_map_new_keyed(LMR_MAP_KEY_REF, objRetain, objRelease, LMR_MAP_VAL_NUMBER, nullptr, nullptr,
                                 nullptr);
  Obj* k = newObj();
  Obj* k2 = newObj();
  lmr_map_set_ref_f64(m, k, 1);
  EXPECT_EQ(k->rc, 2);  // the map retains a new key
  lmr_map_set_ref_f64(m, k, 2);
  EXPECT_EQ(k->rc, 2);  // an existing key is not retained again
  lmr_map* s = lmr_set_new_ref(objRetain, objRelease);
  lmr_arr* elems = lmr_arr_new_ref(objRetain, objRelease, nullptr, 0);
  // The array takes over the reference it is given, so each push is preceded by a retain. k goes
  // in twice to show that the set keeps it once.
  lmr_arr_push_ref(elems, objRetain(k));
  lmr_arr_push_ref(elems, objRetain(k2));
  lmr_arr_push_ref(elems, objRetain(k));
  lmr_set_add_all(s, elems);
  EXPECT_EQ(lmr_map_size(s), 2);
  EXPECT_EQ(k->rc, 5);  // own, map, array twice, set
  EXPECT_TRUE(lmr_map_has_ref(s, k2));
  lmr_arr* back = lmr_set_to_arr_ref(s);
  // The array gets the set's retain function and holds references of its own: k2 is now counted
  // for the test, elems, the set and this array, which makes 4.
  EXPECT_EQ(back->retain, objRetain);
  EXPECT_EQ(back->items[0].ref, k);
  EXPECT_EQ(back->items[1].ref, k2);
  EXPECT_EQ(k2->rc, 4);
  Obj* viaIter = static_cast<Obj*>(lmr_map_iter_key_ref(s, 1));
  EXPECT_EQ(viaIter, k2);
  // The iteration accessor returned a counted reference; without this release the counts below
  // would be one too high.
  objRelease(viaIter);
  EXPECT_TRUE(lmr_map_delete_ref(s, k2));
  // The second deletion finds nothing and must not release again: the count drops once, from 4 to
  // 3.
  EXPECT_FALSE(lmr_map_delete_ref(s, k2));
  EXPECT_EQ(k2->rc, 3);
  lmr_arr_release(back);
  lmr_arr_release(elems);
  lmr_map_release(s);
  lmr_map_release(m);
  EXPECT_EQ(k->rc, 1);
  objRelease(k);
  objRelease(k2);
  EXPECT_EQ(g_live, 0);
}

TEST(MapOwnership, ReferenceKeysWithoutFunctionsAreBorrowed) {
  // This object is on the stack, so a map that released it to 0 would be an error. Without
  // functions the map leaves the count alone, and the key must outlive the map.
  Obj k{1};
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_REF, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
  lmr_map_set_ref_f64(m, &k, 4);
  EXPECT_EQ(k.rc, 1);
  EXPECT_EQ(lmr_map_iter_key_ref(m, 0), &k);
  EXPECT_TRUE(lmr_map_delete_ref(m, &k));
  lmr_map_set_ref_f64(m, &k, 5);
  lmr_map_release(m);
  EXPECT_EQ(k.rc, 1);
}

TEST(MapOwnership, ReferenceValuesAndStringKeys) {
  g_live = 0;
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_STRING, LMR_MAP_VAL_REF, objRetain, objRelease, nullptr);
  lmr_str* key = mkstr("voice");
  Obj* a = newObj();
  Obj* b = newObj();
  // Values and keys differ in ownership: the map takes over the value's reference but adds its own
  // to the key, so the test releases `key` and not `a`.
  lmr_map_set_str_ref(m, key, a);  // takes over the reference
  EXPECT_EQ(key->rc, 2);
  lmr_map_set_str_ref(m, key, b);  // releases a
  EXPECT_EQ(g_live, 1);
  // A second string with the same bytes, so the lookups and the deletion below must match by
  // content and not by pointer.
  lmr_str* probe = mkstr("voice");
  Obj* got = static_cast<Obj*>(lmr_map_get_str_ref(m, probe));
  EXPECT_EQ(got, b);
  // One reference is the map's and one came with the lookup result, which the next line gives
  // back.
  EXPECT_EQ(b->rc, 2);
  objRelease(got);
  EXPECT_EQ(lmr_map_get_str_ref(m, LMR_STR(lmr_lit_empty)), nullptr);
  lmr_map* byNum = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_REF, objRetain, objRelease, nullptr);
  lmr_map_set_f64_ref(byNum, -0.0, objRetain(b));
  Obj* viaZero = static_cast<Obj*>(lmr_map_get_f64_ref(byNum, 0.0));
  EXPECT_EQ(viaZero, b);
  objRelease(viaZero);
  Obj* viaIter = static_cast<Obj*>(lmr_map_iter_val_ref(byNum, 0));
  EXPECT_EQ(viaIter, b);
  objRelease(viaIter);
  // The key went in as -0 but is stored as +0, whose bits are all zero. That is how the lookup
  // with 0.0 above finds it.
  EXPECT_EQ(bitsOf(lmr_map_iter_key_f64(byNum, 0)), 0u);
  lmr_map_release(byNum);
  // byNum has already dropped its reference, so deleting the entry frees b. The map also releases
  // the stored string, which is `key` and not the probe used to find it.
  EXPECT_TRUE(lmr_map_delete_str(m, probe));
  EXPECT_EQ(key->rc, 1);
  EXPECT_EQ(g_live, 0);
  // The new object's only reference goes to the map, so the live count shows whether clearing
  // releases values.
  lmr_map_set_str_ref(m, key, newObj());
  lmr_map_clear(m);
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(key->rc, 1);
  lmr_map_set_str_ref(m, key, newObj());
  lmr_str_release(probe);
  lmr_str_release(key);
  lmr_map_release(m);  // the key's last reference and the value go here
  EXPECT_EQ(g_live, 0);
}

TEST(MapCollector, ManagedMapInACycleIsCollected) {
  // Counts are compared with this starting value, so containers left from earlier tests do not
  // matter.
  uint64_t live0 = lmr_cyc_live;
  void* hook = reinterpret_cast<void*>(1);
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_STRING, LMR_MAP_VAL_REF, lmr_arr_retain_v, lmr_arr_release_v, hook);
  lmr_arr* a = lmr_arr_new_ref(lmr_map_retain_v, lmr_map_release_v, hook, 1);
  // The array takes over this reference, and the map takes over one to the array below. Each then
  // holds the other, which closes the cycle.
  lmr_arr_push_ref(a, lmr_map_retain(m));
  lmr_str* key = mkstr("a long enough key");
  lmr_map_set_str_ref(m, key, lmr_arr_retain_v(a));
  lmr_str_release(key);  // the map keeps the key alive
  EXPECT_EQ(lmr_cyc_live, live0 + 2);
  // After these two releases each container still has the reference held by the other, so counting
  // alone cannot free them and the collector has to.
  lmr_map_release(m);
  lmr_arr_release(a);
  lmr_collect_cycles();
  EXPECT_EQ(lmr_cyc_live, live0);  // and its gcfree released the key (leak check)
}

class MapTrapDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { installSink(); }
};

TEST_F(MapTrapDeathTest, IterationAccessorsOutsideLiveEntries) {
  lmr_map* m = lmr_map_new(LMR_MAP_KEY_NUMBER, LMR_MAP_VAL_BOOL, nullptr, nullptr, nullptr);
  lmr_map_set_f64_bool(m, 1, true);
  lmr_map_set_f64_bool(m, 2, true);
  // Leaves slot 0 dead and slot 1 live, so index 2 is the first one past the end.
  lmr_map_delete_f64(m, 1);
  EXPECT_FALSE(lmr_map_iter_live(m, 0));
  std::string rx = trapRegex("lumac: internal error: map iteration index out of range\n", "LM4018");
  EXPECT_DEATH(lmr_map_iter_key_f64(m, 0), rx);  // dead entry
  EXPECT_DEATH(lmr_map_iter_val_bool(m, 2), rx);
  // These two accessors do not even fit the map's key and value kinds; the index check must stop
  // them before any entry is read.
  EXPECT_DEATH(lmr_map_iter_val_f64(m, -1), rx);
  EXPECT_DEATH(lmr_map_iter_key_ref(m, NAN), rx);
  EXPECT_TRUE(lmr_map_iter_val_bool(m, 1));
  lmr_map_release(m);
}
