// String index: UTF-16 index <-> byte offset conversion with per-string
// caches (UTF-16 length, counted prefix, cursor, checkpoints for long
// strings) in two round-robin tables of four entries.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_str.h"

extern "C" {

// Maps UTF-16 indexes to byte offsets and back without rescanning a string from its start each
// time. lmr_sidx finds or recycles the entry of a string, lmr_sidx_extend_one counts units chunk
// by chunk as far as a query needs, and lmr_sidx_finish turns a complete count into a known
// length. The two converters then walk from the nearest known position and leave the cursor where
// they stop. Entries are shared global state keyed by string address, so a string has to be purged
// before its block is freed or moved.
lmr_sidx_entry lmr_sidx_cursor_tab[LMR_SIDX_TABLE];
lmr_sidx_entry lmr_sidx_sparse_tab[LMR_SIDX_TABLE];
uint32_t lmr_sidx_cursor_clock;
uint32_t lmr_sidx_sparse_clock;
uint8_t lmr_sidx_cleanup_registered;

}  // extern "C"

namespace {

inline const unsigned char* bytesOf(lmr_str* s) { return reinterpret_cast<const unsigned char*>(s->bytes); }
inline bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }
inline uint64_t unitsOf(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
inline uint64_t sizeOf(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

void clearEntry(lmr_sidx_entry* e) {
  free(e->points);
  memset(e, 0, sizeof *e);
}

void recycle(lmr_sidx_entry* e, lmr_str* s) {
  clearEntry(e);
  e->s = s;
  // A length of -1 means not counted yet; the 0 left by clearEntry would pass for a known length.
  e->u16_len = -1;
}

// Chunk end from `from`: 4096 bytes on, moved forward to a character start.
uint64_t chunkEnd(lmr_str* s, uint64_t from) {
  uint64_t end = s->len - from > LMR_SIDX_CHUNK ? from + LMR_SIDX_CHUNK : s->len;
  const unsigned char* b = bytesOf(s);
  while (end < s->len && isCont(b[end])) end++;
  return end;
}

// Both from and to must lie on character boundaries. Each character is counted at its lead byte
// and continuation bytes add nothing: C3 A9 gives 1 unit for 2 bytes, F0 9F 98 80 gives 2 units
// for 4.
uint64_t countUnits(lmr_str* s, uint64_t from, uint64_t to, bool* ascii) {
  const unsigned char* b = bytesOf(s);
  uint64_t units = 0;
  bool allAscii = true;
  uint64_t i = from;
  // Eight bytes at a time while they are all ASCII.
  for (; i + 8 <= to; i += 8) {
    uint64_t w;
    memcpy(&w, b + i, 8);
    if ((w & 0x8080808080808080ull) == 0) {
      units += 8;
      continue;
    }
    allAscii = false;
    for (uint64_t k = i; k < i + 8; k++) {
      if (!isCont(b[k])) units += unitsOf(b[k]);
    }
  }
  for (; i < to; i++) {
    if (b[i] >= 0x80) allAscii = false;
    if (!isCont(b[i])) units += unitsOf(b[i]);
  }
  *ascii = allAscii;
  return units;
}

// Allocates the first checkpoint array of an entry; the first one in the
// process hooks the index into the library reset.
bool allocPoints(lmr_sidx_entry* e) {
  auto* p = static_cast<lmr_sidx_point*>(malloc(LMR_SIDX_POINTS_INITIAL * sizeof(lmr_sidx_point)));
  if (!p) {
    e->points_disabled = 1;
    return false;
  }
  e->points = p;
  e->cap_points = LMR_SIDX_POINTS_INITIAL;
  e->npoints = 0;
  if (!lmr_sidx_cleanup_registered) {
    lmr_sidx_cleanup_registered = 1;
    lmr_library_register_reset(lmr_sidx_reset_all);
  }
  return true;
}

bool pushPoint(lmr_sidx_entry* e, uint64_t u16, uint64_t off) {
  if (e->points_disabled) return false;
  // A point at the same offset is already there, which counts as success; offsets therefore stay
  // strictly ascending, as the binary search in chooseStart needs.
  if (e->npoints > 0 && e->points[e->npoints - 1].off == off) return true;
  if (e->npoints == e->cap_points) {
    if (e->cap_points > SIZE_MAX / 2 / sizeof(lmr_sidx_point)) {
      e->points_disabled = 1;
      return false;
    }
    uint64_t cap = e->cap_points * 2;
    auto* p = static_cast<lmr_sidx_point*>(realloc(e->points, cap * sizeof(lmr_sidx_point)));
    if (!p) {
      // A failed realloc leaves the old array valid, so the points stored so far stay usable and
      // only further growth stops.
      e->points_disabled = 1;
      return false;
    }
    e->points = p;
    e->cap_points = cap;
  }
  e->points[e->npoints++] = {u16, off};
  return true;
}

// A non-ASCII character takes more bytes than units (2 or 3 for 1, 4 for 2), so equal totals prove
// that index and offset are the same number.
inline bool pureAsciiKnown(lmr_str* s, lmr_sidx_entry* e) {
  return e->u16_len >= 0 && static_cast<uint64_t>(e->u16_len) == s->len;
}

inline uint64_t dist(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

struct Pos {
  uint64_t idx;
  uint64_t off;
};

// Candidates for the start of a walk; `byOffset` selects the distance measure.
Pos chooseStart(lmr_str* s, lmr_sidx_entry* e, uint64_t target, bool byOffset) {
  Pos best{0, 0};
  uint64_t bestD = target;  // distance of the string start
  auto consider = [&](Pos p) {
    uint64_t d = dist(byOffset ? p.off : p.idx, target);
    if (d < bestD) {
      best = p;
      bestD = d;
    }
  };
  if (e->npoints == 0 && e->bytes_counted > 0 && e->units_counted == e->bytes_counted) {
    lmr_sidx_prepare_points(s, e);
  }
  if (e->npoints > 0) {
    uint64_t lo = 0, hi = e->npoints;  // first point at or above the target
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      uint64_t key = byOffset ? e->points[mid].off : e->points[mid].u16;
      if (key < target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // Points ascend in both index and offset, so only the two neighbours of the target can be
    // nearest.
    if (lo < e->npoints) consider({e->points[lo].u16, e->points[lo].off});
    if (lo > 0) consider({e->points[lo - 1].u16, e->points[lo - 1].off});
  }
  consider({e->cursor_index, e->cursor_offset});
  if (e->u16_len >= 0) consider({static_cast<uint64_t>(e->u16_len), s->len});
  return best;
}

// Needs p->off above 0. It moves over a whole character, so a step across a four-byte one lowers
// idx by 2 and may land below the target; the callers' forward loops make up for that.
void stepBack(lmr_str* s, Pos* p) {
  const unsigned char* b = bytesOf(s);
  uint64_t off = p->off - 1;
  while (off > 0 && isCont(b[off])) off--;
  p->off = off;
  p->idx -= unitsOf(b[off]);
}

}  // namespace

extern "C" {

// The returned pointer holds only until the entry is recycled for another string or purged, so
// fetch it anew for each operation.
lmr_sidx_entry* lmr_sidx(lmr_str* s) {
  if (s->len < LMR_SIDX_SPARSE_MIN) {
    for (lmr_sidx_entry& e : lmr_sidx_cursor_tab) {
      if (e.s == s) return &e;
    }
    lmr_sidx_entry* e = &lmr_sidx_cursor_tab[lmr_sidx_cursor_clock++ % LMR_SIDX_TABLE];
    recycle(e, s);
    return e;
  }
  for (lmr_sidx_entry& e : lmr_sidx_sparse_tab) {
    if (e.s == s) return &e;
  }
  // A string that grew past the threshold by in-place appends keeps its counts.
  for (lmr_sidx_entry& c : lmr_sidx_cursor_tab) {
    if (c.s != s) continue;
    lmr_sidx_entry* e = &lmr_sidx_sparse_tab[lmr_sidx_sparse_clock++ % LMR_SIDX_TABLE];
    free(e->points);
    *e = c;
    // The points array now belongs to the new entry, so the old one is zeroed without a free.
    memset(&c, 0, sizeof c);
    return e;
  }
  lmr_sidx_entry* e = &lmr_sidx_sparse_tab[lmr_sidx_sparse_clock++ % LMR_SIDX_TABLE];
  recycle(e, s);
  return e;
}

void lmr_sidx_purge(lmr_str* s) {
  for (lmr_sidx_entry* tab : {lmr_sidx_cursor_tab, lmr_sidx_sparse_tab}) {
    for (int i = 0; i < LMR_SIDX_TABLE; i++) {
      if (tab[i].s == s) clearEntry(&tab[i]);
    }
  }
}

void lmr_sidx_extend_one(lmr_str* s, lmr_sidx_entry* e) {
  if (e->bytes_counted == s->len) return;
  const uint64_t end = chunkEnd(s, e->bytes_counted);
  bool ascii;
  const uint64_t units = countUnits(s, e->bytes_counted, end, &ascii);
  // This must run before the totals below change: while they still describe a pure ASCII prefix,
  // its checkpoints can be filled in without reading it again.
  if (!ascii && e->npoints == 0) lmr_sidx_prepare_points(s, e);
  e->units_counted += units;
  e->bytes_counted = end;
  if (e->npoints > 0) pushPoint(e, e->units_counted, end);
}

void lmr_sidx_prepare_points(lmr_str* s, lmr_sidx_entry* e) {
  if (s->len < LMR_SIDX_SPARSE_MIN || e->points_disabled || e->npoints > 0) return;
  if (e->cap_points == 0 && !allocPoints(e)) return;
  pushPoint(e, 0, 0);
  const uint64_t bc = e->bytes_counted;
  // In an ASCII prefix offset and index agree, so points need no counting: with 12288 bytes
  // counted they are 0, 4096, 8192 and, from the push below, 12288.
  if (e->units_counted == bc && bc > LMR_SIDX_CHUNK) {
    for (uint64_t m = LMR_SIDX_CHUNK; m < bc; m += LMR_SIDX_CHUNK) pushPoint(e, m, m);
  }
  if (bc > 0) pushPoint(e, e->units_counted, bc);
  // A prefix with other characters got no points between 0 and bc; the flag stays 0 and
  // lmr_sidx_finish rebuilds the list.
  e->points_complete = e->units_counted == bc;
}

void lmr_sidx_finish(lmr_str* s, lmr_sidx_entry* e) {
  if (e->bytes_counted != s->len) return;
  e->u16_len = static_cast<int64_t>(e->units_counted);
  if (e->units_counted == s->len) {
    // Pure ASCII is answered from u16_len alone, so the points serve no further purpose.
    free(e->points);
    e->points = nullptr;
    e->npoints = e->cap_points = 0;
    e->points_complete = 0;
    return;
  }
  if (s->len < LMR_SIDX_SPARSE_MIN || e->points_complete || e->points_disabled) return;
  free(e->points);
  e->points = nullptr;
  e->npoints = e->cap_points = 0;
  if (!allocPoints(e)) return;
  pushPoint(e, 0, 0);
  uint64_t off = 0, units = 0;
  while (off < s->len) {
    uint64_t end = chunkEnd(s, off);
    bool ascii;
    units += countUnits(s, off, end, &ascii);
    off = end;
    if (!pushPoint(e, units, end)) return;
  }
  e->points_complete = 1;
}

double lmr_str_utf16_len(lmr_str* s) {
  lmr_sidx_entry* e = lmr_sidx(s);
  if (e->u16_len < 0) {
    while (e->bytes_counted < s->len) lmr_sidx_extend_one(s, e);
    lmr_sidx_finish(s, e);
  }
  return static_cast<double>(e->u16_len);
}

uint64_t lmr_u16_to_byte_c(lmr_str* s, lmr_sidx_entry* e, uint64_t index, uint8_t* inside_pair) {
  if (pureAsciiKnown(s, e)) {
    *inside_pair = 0;
    return index < s->len ? index : s->len;
  }
  if (e->units_counted < index) {
    while (e->units_counted < index && e->bytes_counted < s->len) lmr_sidx_extend_one(s, e);
    lmr_sidx_finish(s, e);
    if (pureAsciiKnown(s, e)) {
      *inside_pair = 0;
      return index < s->len ? index : s->len;
    }
  }
  Pos p = chooseStart(s, e, index, false);
  while (p.idx > index) stepBack(s, &p);
  const unsigned char* b = bytesOf(s);
  uint8_t flag = 0;
  while (p.idx < index && p.off < s->len) {
    uint64_t t = unitsOf(b[p.off]);
    // In "a" followed by a four-byte character, index 2 stops at idx 1, since 2 < 1 + 2: the
    // result is offset 1, the lead byte, with the flag set.
    if (index < p.idx + t) {
      flag = 1;
      break;
    }
    p.idx += t;
    p.off += sizeOf(b[p.off]);
  }
  e->cursor_index = p.idx;
  e->cursor_offset = p.off;
  *inside_pair = flag;
  return p.off;
}

// An offset inside a character yields the index after that character, because the forward loop
// only moves by whole characters.
uint64_t lmr_byte_to_u16_c(lmr_str* s, lmr_sidx_entry* e, uint64_t offset) {
  if (offset > s->len) offset = s->len;
  if (pureAsciiKnown(s, e)) return offset;
  if (e->bytes_counted < offset) {
    while (e->bytes_counted < offset) lmr_sidx_extend_one(s, e);
    lmr_sidx_finish(s, e);
    if (pureAsciiKnown(s, e)) return offset;
  }
  Pos p = chooseStart(s, e, offset, true);
  while (p.off > offset) stepBack(s, &p);
  const unsigned char* b = bytesOf(s);
  while (p.off < offset) {
    p.idx += unitsOf(b[p.off]);
    p.off += sizeOf(b[p.off]);
  }
  e->cursor_index = p.idx;
  e->cursor_offset = p.off;
  return p.idx;
}

void lmr_sidx_reset_all(void) {
  for (lmr_sidx_entry& e : lmr_sidx_cursor_tab) clearEntry(&e);
  for (lmr_sidx_entry& e : lmr_sidx_sparse_tab) clearEntry(&e);
  lmr_sidx_cursor_clock = 0;
  lmr_sidx_sparse_clock = 0;
}

}  // extern "C"
