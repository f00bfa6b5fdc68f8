// Script Map and Set: the insertion-ordered entry array with dead slots, the
// open-addressing hash index, deferred compaction around iterations, and the
// bulk operations (set from array, set to array, keys in property order).
#include "runtime/core/lmr_map.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/core/lmr_arr.h"
#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_str.h"

namespace {

// Implements maps and sets as an array of entries in insertion order plus a hash table of indices
// into it. Typed functions turn a key into a 64-bit word and a hash, then share one probe, one
// insert and one removal path. Removal only marks an entry dead; compaction later closes the gaps,
// but is held back while an iteration is open because iterators address entries by position. A map
// keeps its own reference to string keys and to reference keys that have a retain function, and
// takes over the reference of a stored value. Maps with a hook also report to the cycle collector.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kMaxEntries = 0x555555555555555ull;
// At eight bytes per bucket this is 2^63 bytes, so the size computed in rebuild cannot wrap.
constexpr uint64_t kMaxBuckets = uint64_t{1} << 60;
constexpr uint64_t kCanonicalNaN = 0x7FF8000000000000ull;

// A count of -1 marks a map that retain and release leave untouched.
inline bool isStatic(const lmr_map* m) { return m->rc == -1; }
inline bool isManaged(const lmr_map* m) { return m->hook != nullptr; }

uint64_t fnv(const unsigned char* p, size_t n) {
  uint64_t h = kFnvBasis;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

// FNV-1a over the eight bytes of a word, least significant first.
uint64_t fnvWord(uint64_t w) {
  uint64_t h = kFnvBasis;
  for (int i = 0; i < 8; i++) {
    h ^= (w >> (8 * i)) & 0xFF;
    h *= kFnvPrime;
  }
  return h;
}

// Every NaN is one key, and -0 is +0.
inline uint64_t canonicalBits(double x) {
  if (isnan(x)) return kCanonicalNaN;
  // The comparison is true for -0 as well, whose sign bit would otherwise make it a different word
  // from +0. Keys are matched by their bits, so equal numbers must share one pattern.
  if (x == 0) return 0;
  uint64_t b;
  memcpy(&b, &x, 8);
  return b;
}

inline double wordToF64(uint64_t w) {
  double d;
  memcpy(&d, &w, 8);
  return d;
}

inline uint64_t f64ToWord(double d) {
  uint64_t w;
  memcpy(&w, &d, 8);
  return w;
}

inline lmr_str* keyStr(uint64_t w) { return reinterpret_cast<lmr_str*>(static_cast<uintptr_t>(w)); }
inline void* wordRef(uint64_t w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }
inline uint64_t refWord(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Must give the same hash the typed functions computed at insertion, since rebuild places entries
// with it and lookups search with theirs.
uint64_t hashStored(const lmr_map* m, uint64_t key) {
  if (m->key_kind == LMR_MAP_KEY_STRING) {
    lmr_str* s = keyStr(key);
    return fnv(reinterpret_cast<const unsigned char*>(s->bytes), s->len);
  }
  return fnvWord(key);
}

// Equal words settle the match without reading memory; only string keys go on to a content
// comparison, so two separate string objects with the same text are one key.
inline bool keyEquals(const lmr_map* m, uint64_t stored, uint64_t key) {
  if (stored == key) return true;
  return m->key_kind == LMR_MAP_KEY_STRING && lmr_str_eq(keyStr(stored), keyStr(key));
}

// Returns the entry's position, not the bucket's, or -1. The mask needs a power-of-two table, and
// the loop ends on a miss only at an empty bucket, which the sizing rule in lmr_map_set
// guarantees. With 16 buckets, a hash ending in 14 tries 14, 15, 0 and so on.
int64_t probe(const lmr_map* m, uint64_t hash, uint64_t key) {
  if (m->nbuckets == 0) return -1;
  uint64_t mask = m->nbuckets - 1;
  for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
    int64_t b = m->buckets[i];
    if (b < 0) return -1;
    const lmr_map_entry& e = m->entries[b];
    // A dead entry is stepped over, not treated as the end; stopping there would hide keys that
    // were placed further along the same run.
    if (e.live && keyEquals(m, e.key, key)) return b;
  }
}

// Does not look for duplicates, so the caller must know the key is absent and that a bucket is
// free.
void placeIndex(lmr_map* m, uint64_t hash, int64_t index) {
  uint64_t mask = m->nbuckets - 1;
  uint64_t i = hash & mask;
  while (m->buckets[i] >= 0) i = (i + 1) & mask;
  m->buckets[i] = index;
}

void rebuild(lmr_map* m, uint64_t count) {
  if (count > kMaxBuckets) lmr_arr_oom();
  int64_t* b = static_cast<int64_t*>(malloc(count * sizeof(int64_t)));
  if (!b) lmr_arr_oom();
  // Filling with 0xFF bytes makes every index -1, the mark of an empty bucket.
  memset(b, 0xFF, count * sizeof(int64_t));
  free(m->buckets);
  m->buckets = b;
  m->nbuckets = count;
  // Dead entries are not placed again, so a rebuild also shortens the runs that probe has to walk.
  for (uint64_t i = 0; i < m->used; i++)
    if (m->entries[i].live) placeIndex(m, hashStored(m, m->entries[i].key), static_cast<int64_t>(i));
}

// Moves the live entries down in their order; the index is rebuilt at its
// current size.
void compact(lmr_map* m) {
  uint64_t j = 0;
  for (uint64_t i = 0; i < m->used; i++)
    if (m->entries[i].live) m->entries[j++] = m->entries[i];
  m->used = j;
  if (m->nbuckets) rebuild(m, m->nbuckets);
}

// Returns the word to store, which is whatever the retain function hands back. A reference key
// without a retain function is stored unowned, and releaseKey mirrors each case.
uint64_t retainKey(lmr_map* m, uint64_t key) {
  if (m->key_kind == LMR_MAP_KEY_REF) {
    if (m->key_retain) return refWord(m->key_retain(wordRef(key)));
  } else if (m->key_kind == LMR_MAP_KEY_STRING) {
    return refWord(lmr_str_retain_v(keyStr(key)));
  }
  return key;
}

void releaseKey(const lmr_map* m, uint64_t key) {
  if (m->key_kind == LMR_MAP_KEY_REF) {
    if (m->key_release) m->key_release(wordRef(key));
  } else if (m->key_kind == LMR_MAP_KEY_STRING) {
    lmr_str_release(keyStr(key));
  }
}

void releaseValue(const lmr_map* m, uint64_t value) {
  if (m->value_kind == LMR_MAP_VAL_REF && m->value_release) m->value_release(wordRef(value));
}

void* retainedValue(const lmr_map* m, uint64_t value) {
  void* v = wordRef(value);
  return m->value_retain ? m->value_retain(v) : v;
}

// The bucket keeps pointing at the dead entry, because emptying it would break the probe run for
// other keys.
bool removeKey(lmr_map* m, uint64_t hash, uint64_t key) {
  int64_t i = probe(m, hash, key);
  if (i < 0) return false;
  lmr_map_entry& e = m->entries[i];
  e.live = 0;
  m->live--;
  // The entry is already dead and its words copied out before any release function runs, so such a
  // function finds the key gone if it looks in this map.
  uint64_t k = e.key, v = e.value;
  releaseKey(m, k);
  releaseValue(m, v);
  return true;
}

// The entry at a script iteration index; anything but a live entry traps.
const lmr_map_entry& iterEntry(const lmr_map* m, double index) {
  // Written as negated comparisons so that NaN is rejected too.
  if (!(index >= 0) || !(index < static_cast<double>(m->used)) || !m->entries[static_cast<uint64_t>(index)].live)
    lmr_trap("lumac: internal error: map iteration index out of range\n");
  return m->entries[static_cast<uint64_t>(index)];
}

inline uint64_t strHash(lmr_str* s) { return fnv(reinterpret_cast<const unsigned char*>(s->bytes), s->len); }

// An array index key: 1 to 10 decimal digits, no leading zero unless the key
// is "0", at most 4294967294.
bool arrayIndexKey(const lmr_str* s, uint32_t* value) {
  // Ten digits stay far below the 64-bit limit, so v cannot overflow before the range test.
  // "4294967294" passes, while "4294967295" and "07" are ordinary keys.
  if (s->len < 1 || s->len > 10) return false;
  if (s->bytes[0] == '0' && s->len > 1) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < s->len; i++) {
    char c = s->bytes[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 4294967294ull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

extern "C" {

lmr_map* lmr_map_new_keyed(uint32_t key_kind, lmr_retain_fn key_retain, lmr_release_fn key_release,
                           uint32_t value_kind, lmr_retain_fn value_retain, lmr_release_fn value_release,
                           void* hook) {
  lmr_map* m;
  if (hook) {
    m = static_cast<lmr_map*>(lmr_cyc_alloc(sizeof(lmr_map), lmr_map_trace, lmr_map_gcfree));
  } else {
    // Zeroed memory is a valid empty map: the entry and bucket arrays are allocated only at the
    // first insertion.
    m = static_cast<lmr_map*>(calloc(1, sizeof(lmr_map)));
    if (!m) lmr_arr_oom();
  }
  m->rc = 1;
  m->key_kind = key_kind;
  m->value_kind = value_kind;
  m->value_retain = value_retain;
  m->value_release = value_release;
  m->hook = hook;
  m->key_retain = key_retain;
  m->key_release = key_release;
  return m;
}

lmr_map* lmr_map_new(uint32_t key_kind, uint32_t value_kind, lmr_retain_fn value_retain,
                     lmr_release_fn value_release, void* hook) {
  return lmr_map_new_keyed(key_kind, nullptr, nullptr, value_kind, value_retain, value_release, hook);
}

// A set is a map whose values are unused number words. Without a hook it is not registered with
// the cycle collector.
lmr_map* lmr_set_new_ref(lmr_retain_fn key_retain, lmr_release_fn key_release) {
  return lmr_map_new_keyed(LMR_MAP_KEY_REF, key_retain, key_release, LMR_MAP_VAL_NUMBER, nullptr, nullptr, nullptr);
}

lmr_map* lmr_map_retain(lmr_map* m) {
  if (isStatic(m)) return m;
  m->rc++;
  if (isManaged(m)) lmr_gc_mark_black(m);
  return m;
}

void* lmr_map_retain_v(void* m) { return lmr_map_retain(static_cast<lmr_map*>(m)); }

// Null is accepted. At zero the live entries give up their keys and values; dead ones are skipped
// because theirs were released on removal.
void lmr_map_release(lmr_map* m) {
  if (!m || isStatic(m)) return;
  bool managed = isManaged(m);
  if (--m->rc > 0) {
    // A count that falls but stays above zero may be held up only by a cycle, so the collector is
    // told.
    if (managed) lmr_cyc_on_release(m);
    return;
  }
  if (managed) lmr_cyc_on_dead(m);
  for (uint64_t i = 0; i < m->used; i++) {
    const lmr_map_entry& e = m->entries[i];
    if (!e.live) continue;
    releaseKey(m, e.key);
    releaseValue(m, e.value);
  }
  free(m->entries);
  free(m->buckets);
  if (managed)
    lmr_cyc_free(m);
  else
    free(m);
}

void lmr_map_release_v(void* m) { lmr_map_release(static_cast<lmr_map*>(m)); }

// Reports values only. Keys are not visited, which is why lmr_map_gcfree releases them itself.
void lmr_map_trace(void* p, lmr_visit_fn visitor, void* context) {
  lmr_map* m = static_cast<lmr_map*>(p);
  for (uint64_t i = 0; i < m->used; i++)
    if (m->entries[i].live) visitor(wordRef(m->entries[i].value), context);
}

void lmr_map_trace_v(void* m, lmr_visit_fn visitor, void* context) { lmr_map_trace(m, visitor, context); }

// Unlike lmr_map_release it leaves the values alone, as these were reported to the collector
// through lmr_map_trace.
void lmr_map_gcfree(void* p) {
  lmr_map* m = static_cast<lmr_map*>(p);
  for (uint64_t i = 0; i < m->used; i++)
    if (m->entries[i].live) releaseKey(m, m->entries[i].key);
  free(m->entries);
  free(m->buckets);
  lmr_cyc_free(m);
}

double lmr_map_size(lmr_map* m) { return static_cast<double>(m->live); }

void lmr_map_clear(lmr_map* m) {
  for (uint64_t i = 0; i < m->used; i++) {
    lmr_map_entry& e = m->entries[i];
    if (!e.live) continue;
    e.live = 0;
    releaseKey(m, e.key);
    releaseValue(m, e.value);
  }
  m->live = 0;
  // During an iteration the dead slots stay, so new entries land after them and the iterator's
  // position keeps its meaning.
  if (m->iterating == 0) m->used = 0;
  if (m->nbuckets) memset(m->buckets, 0xFF, m->nbuckets * sizeof(int64_t));
}

// The hash passed to lmr_map_set must come from the function for the map's key kind, or later
// lookups start at another bucket.
uint64_t lmr_map_hash_f64(double key) { return fnvWord(canonicalBits(key)); }
uint64_t lmr_map_hash_str(lmr_str* key) { return strHash(key); }
uint64_t lmr_map_hash_ref(void* key) { return fnvWord(refWord(key)); }

int64_t lmr_map_find_f64(lmr_map* m, double key) {
  uint64_t k = canonicalBits(key);
  return probe(m, fnvWord(k), k);
}

int64_t lmr_map_find_str(lmr_map* m, lmr_str* key) { return probe(m, strHash(key), refWord(key)); }

int64_t lmr_map_find_ref(lmr_map* m, void* key) { return probe(m, fnvWord(refWord(key)), refWord(key)); }

bool lmr_map_has_f64(lmr_map* m, double key) { return lmr_map_find_f64(m, key) >= 0; }
bool lmr_map_has_str(lmr_map* m, lmr_str* key) { return lmr_map_find_str(m, key) >= 0; }
bool lmr_map_has_ref(lmr_map* m, void* key) { return lmr_map_find_ref(m, key) >= 0; }

bool lmr_map_get_f64_f64(lmr_map* m, double key, double* out) {
  int64_t i = lmr_map_find_f64(m, key);
  // On a miss the output is left unwritten, so the caller must test the result first; the other
  // getters with an out parameter behave alike.
  if (i < 0) return false;
  *out = wordToF64(m->entries[i].value);
  return true;
}

bool lmr_map_get_f64_bool(lmr_map* m, double key, uint8_t* out) {
  int64_t i = lmr_map_find_f64(m, key);
  if (i < 0) return false;
  *out = m->entries[i].value != 0;
  return true;
}

bool lmr_map_get_str_f64(lmr_map* m, lmr_str* key, double* out) {
  int64_t i = lmr_map_find_str(m, key);
  if (i < 0) return false;
  *out = wordToF64(m->entries[i].value);
  return true;
}

bool lmr_map_get_str_bool(lmr_map* m, lmr_str* key, uint8_t* out) {
  int64_t i = lmr_map_find_str(m, key);
  if (i < 0) return false;
  *out = m->entries[i].value != 0;
  return true;
}

// Returns null for a missing key; otherwise the value goes through the map's retain function, if
// any, giving the caller a reference of its own.
void* lmr_map_get_f64_ref(lmr_map* m, double key) {
  int64_t i = lmr_map_find_f64(m, key);
  return i < 0 ? nullptr : retainedValue(m, m->entries[i].value);
}

void* lmr_map_get_str_ref(lmr_map* m, lmr_str* key) {
  int64_t i = lmr_map_find_str(m, key);
  return i < 0 ? nullptr : retainedValue(m, m->entries[i].value);
}

// Takes over the value's reference but retains the key itself, so the caller keeps its key
// reference. The hash must match the key.
void lmr_map_set(lmr_map* m, uint64_t hash, uint64_t key, uint64_t value) {
  if (m->nbuckets) {
    int64_t i = probe(m, hash, key);
    if (i >= 0) {
      // An existing key keeps its position and its stored key object. The old value is released
      // only after the new one is in place.
      uint64_t old = m->entries[i].value;
      m->entries[i].value = value;
      releaseValue(m, old);
      return;
    }
  }
  if (m->used >= m->cap || m->nbuckets < 2 * m->used + 2) {
    // When at least half of the used entries are dead, closing the gaps may free enough room to
    // make growth unnecessary. It is skipped during iteration because positions would shift.
    if (m->iterating == 0 && m->used > 0 && m->live <= m->used / 2) compact(m);
    if (m->used == m->cap) {
      uint64_t c = m->cap ? m->cap : 8;
      while (c <= m->used) {
        if (c > kMaxEntries) lmr_arr_oom();
        c *= 2;
      }
      if (c > kMaxEntries) lmr_arr_oom();
      lmr_map_entry* e = static_cast<lmr_map_entry*>(realloc(m->entries, c * sizeof(lmr_map_entry)));
      if (!e) lmr_arr_oom();
      m->entries = e;
      m->cap = c;
    }
    // Keeps the table at most half full, dead entries included, so probe can find an empty bucket.
    // With 7 used entries 16 buckets suffice (2 * 7 + 2); with 8 the need is 18 and the table
    // doubles to 32.
    if (m->nbuckets < 2 * m->used + 2) {
      uint64_t c = m->nbuckets ? m->nbuckets : 16;
      while (c < 2 * m->used + 2) {
        if (c >= kMaxBuckets) lmr_arr_oom();
        c *= 2;
      }
      rebuild(m, c);
    }
  }
  // Read only now, since compaction above may have lowered used.
  uint64_t index = m->used++;
  lmr_map_entry& e = m->entries[index];
  e.key = key;
  e.value = value;
  e.live = 1;
  m->live++;
  e.key = retainKey(m, key);
  placeIndex(m, hash, static_cast<int64_t>(index));
}

void lmr_map_set_f64_f64(lmr_map* m, double key, double value) {
  // The canonical word is both hashed and stored, so a key set as -0 comes back as +0 when
  // iterated.
  uint64_t k = canonicalBits(key);
  lmr_map_set(m, fnvWord(k), k, f64ToWord(value));
}

void lmr_map_set_f64_bool(lmr_map* m, double key, bool value) {
  uint64_t k = canonicalBits(key);
  lmr_map_set(m, fnvWord(k), k, value ? 1 : 0);
}

void lmr_map_set_f64_ref(lmr_map* m, double key, void* value) {
  uint64_t k = canonicalBits(key);
  lmr_map_set(m, fnvWord(k), k, refWord(value));
}

void lmr_map_set_str_f64(lmr_map* m, lmr_str* key, double value) {
  lmr_map_set(m, strHash(key), refWord(key), f64ToWord(value));
}

void lmr_map_set_str_bool(lmr_map* m, lmr_str* key, bool value) {
  lmr_map_set(m, strHash(key), refWord(key), value ? 1 : 0);
}

void lmr_map_set_str_ref(lmr_map* m, lmr_str* key, void* value) {
  lmr_map_set(m, strHash(key), refWord(key), refWord(value));
}

void lmr_map_set_ref_f64(lmr_map* m, void* key, double value) {
  lmr_map_set(m, fnvWord(refWord(key)), refWord(key), f64ToWord(value));
}

bool lmr_map_delete_f64(lmr_map* m, double key) {
  uint64_t k = canonicalBits(key);
  return removeKey(m, fnvWord(k), k);
}

bool lmr_map_delete_str(lmr_map* m, lmr_str* key) { return removeKey(m, strHash(key), refWord(key)); }

bool lmr_map_delete_ref(lmr_map* m, void* key) { return removeKey(m, fnvWord(refWord(key)), refWord(key)); }

// Iterations can nest: each enter needs its own exit, and compaction waits until the count is back
// to zero. The map is not retained here.
lmr_map* lmr_map_iter_enter(lmr_map* m) {
  m->iterating++;
  return m;
}

// Counts slots, dead ones included, so each position must be checked with lmr_map_iter_live before
// a key or value is read. Entries added meanwhile show up if the count is read again.
double lmr_map_iter_count(lmr_map* m) { return static_cast<double>(m->used); }

bool lmr_map_iter_live(lmr_map* m, double index) {
  return index >= 0 && index < static_cast<double>(m->used) && m->entries[static_cast<uint64_t>(index)].live;
}

double lmr_map_iter_key_f64(lmr_map* m, double index) { return wordToF64(iterEntry(m, index).key); }

lmr_str* lmr_map_iter_key_str(lmr_map* m, double index) {
  // The caller receives its own reference, so the key outlives a removal of the entry.
  return static_cast<lmr_str*>(lmr_str_retain_v(keyStr(iterEntry(m, index).key)));
}

void* lmr_map_iter_key_ref(lmr_map* m, double index) {
  void* k = wordRef(iterEntry(m, index).key);
  return m->key_retain ? m->key_retain(k) : k;
}

double lmr_map_iter_val_f64(lmr_map* m, double index) { return wordToF64(iterEntry(m, index).value); }

bool lmr_map_iter_val_bool(lmr_map* m, double index) { return iterEntry(m, index).value != 0; }

void* lmr_map_iter_val_ref(lmr_map* m, double index) { return retainedValue(m, iterEntry(m, index).value); }

void lmr_map_iter_exit(lmr_map* m) {
  if (m->iterating > 0) m->iterating--;
  // Catches up on compaction held back during the loop, leaving maps under 16 slots alone. With 20
  // slots, 10 live entries trigger it and 11 do not.
  if (m->iterating == 0 && m->used >= 16 && m->live <= m->used / 2) compact(m);
}

void lmr_set_add_all(lmr_map* set, lmr_arr* elements) {
  for (uint64_t i = 0; i < elements->len; i++) {
    lmr_word w = elements->items[i];
    if (elements->kind == LMR_ARR_STRING) {
      lmr_str* s = static_cast<lmr_str*>(w.ref);
      lmr_map_set(set, strHash(s), refWord(s), 0);
    } else if (set->key_kind == LMR_MAP_KEY_REF) {
      void* r = lmr_arr_get_ref(elements, static_cast<double>(i));
      lmr_map_set(set, fnvWord(refWord(r)), refWord(r), 0);
      // The reference obtained from the array is given back here, since the set retained its own
      // when the key was new; for a duplicate nothing was kept.
      if (set->key_release) set->key_release(r);
    } else {
      uint64_t k = canonicalBits(w.f64);
      lmr_map_set(set, fnvWord(k), k, 0);
    }
  }
}

lmr_arr* lmr_set_to_arr_f64(lmr_map* set) {
  lmr_arr* a = lmr_arr_new(LMR_ARR_NUMBER, set->live);
  for (uint64_t i = 0; i < set->used; i++)
    if (set->entries[i].live) lmr_arr_push_f64(a, wordToF64(set->entries[i].key));
  return a;
}

lmr_arr* lmr_set_to_arr_str(lmr_map* set) {
  lmr_arr* a = lmr_arr_new(LMR_ARR_STRING, set->live);
  // Each key is retained for the array, so the result stays valid after the set is changed or
  // released.
  for (uint64_t i = 0; i < set->used; i++)
    if (set->entries[i].live) lmr_arr_push_ref(a, lmr_str_retain_v(keyStr(set->entries[i].key)));
  return a;
}

lmr_arr* lmr_set_to_arr_ref(lmr_map* set) {
  lmr_arr* a = lmr_arr_new_ref(set->key_retain, set->key_release, nullptr, set->live);
  for (uint64_t i = 0; i < set->used; i++) {
    if (!set->entries[i].live) continue;
    void* k = wordRef(set->entries[i].key);
    lmr_arr_push_ref(a, set->key_retain ? set->key_retain(k) : k);
  }
  return a;
}

// Expects string keys. Array index keys come first in ascending numeric order, then the others in
// insertion order: "b", "10", "a", "2" yields "2", "10", "b", "a".
lmr_arr* lmr_map_keys_js_order(lmr_map* m) {
  struct Pair {
    uint32_t value;
    lmr_str* key;
  };
  Pair* pairs = nullptr;
  uint64_t npairs = 0, cap = 0;
  for (uint64_t i = 0; i < m->used; i++) {
    if (!m->entries[i].live) continue;
    lmr_str* k = keyStr(m->entries[i].key);
    uint32_t v;
    if (!arrayIndexKey(k, &v)) continue;
    if (npairs == cap) {
      cap += 16;
      Pair* p = static_cast<Pair*>(realloc(pairs, cap * sizeof(Pair)));
      if (!p) {
        free(pairs);
        lmr_arr_oom();
      }
      pairs = p;
    }
    uint64_t j = npairs++;
    // An insertion sort step: larger values move up one place, so keys that arrive in ascending
    // order cost no moves. Keys are unique and have one spelling per number, so no ties occur.
    while (j > 0 && pairs[j - 1].value > v) {
      pairs[j] = pairs[j - 1];
      j--;
    }
    pairs[j] = {v, k};
  }
  lmr_arr* out = lmr_arr_new(LMR_ARR_STRING, m->live);
  // The pairs only borrowed their keys from the map; the references for the result are taken here.
  for (uint64_t i = 0; i < npairs; i++) lmr_arr_push_ref(out, lmr_str_retain_v(pairs[i].key));
  free(pairs);
  for (uint64_t i = 0; i < m->used; i++) {
    if (!m->entries[i].live) continue;
    lmr_str* k = keyStr(m->entries[i].key);
    uint32_t v;
    if (!arrayIndexKey(k, &v)) lmr_arr_push_ref(out, lmr_str_retain_v(k));
  }
  return out;
}

}  // extern "C"
