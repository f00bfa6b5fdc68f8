// Random hostile arguments against every buffer operation, on views whose
// neighbouring bytes are guards: no operation may touch a byte outside the
// view it was given (the sanitizer build also catches stray reads).
#include <cmath>
#include <cstring>

#include "tests/runtime_buffer/bench_data.h"
#include "tests/runtime_buffer/support.h"

using namespace buftest;

namespace {

// Starts from Xorshift's fixed seed, so a failing iteration comes back on a rerun of the same
// build. Several draws often sit in one argument list, whose evaluation order C++ leaves open, so
// another compiler may pair the values differently.
struct Rng {
  bufbench::Xorshift x;
  uint64_t next() { return x.next(); }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  double arg(double length) {
    static const double odd[] = {-1, -0.0, 0.5, 1.5, NAN, INFINITY, -INFINITY, 4294967296.0, 9007199254740991.0,
                                 9007199254740992.0, 1e300, -1e300};
    // Two draws in three give a whole number from -1 to length + 2, close to both ends of the
    // view: for length 8, below(12) - 1 gives -1 to 10. The third picks from the table, whose size
    // must match the 12 here.
    return below(3) ? below(static_cast<int>(length) + 4) - 1 : odd[below(12)];
  }
};

constexpr int kGuard = 8;

// A view of n bytes in the middle of a root with guard bytes on both sides.
struct Guarded {
  // For n = 5 the root has 21 bytes and the view covers bytes 8 to 12. With n = 0 the view is
  // empty and all 16 bytes are guards.
  explicit Guarded(int n) {
    root = lmr_bytes_new(LMR_BYTES_UINT8, n + 2 * kGuard);
    memset(root->data, 0x5A, static_cast<size_t>(n + 2 * kGuard));
    view = lmr_bytes_subarray(root, kGuard, kGuard + n);
  }
  ~Guarded() {
    lmr_bytes_release(view);
    lmr_bytes_release(root);
  }
  // Checks only the outer kGuard bytes on each side, since the operations may change those in
  // between.
  bool guardsIntact() const {
    const unsigned char* p = static_cast<const unsigned char*>(root->data);
    for (uint64_t i = 0; i < root->length; i++) {
      if ((i < kGuard || i >= root->length - kGuard) && p[i] != 0x5A) return false;
    }
    return true;
  }
  lmr_bytes* root;
  lmr_bytes* view;
};

}  // namespace

TEST(BufferBounds, HostileArgumentsStayInsideTheView) {
  Rng rng;
  const char* encodings[] = {"utf8", "hex", "base64", "base64url", "latin1", "ascii", "utf16le"};
  // Holds a surrogate pair, a two-byte character, hex digits and base64 padding in mid-string, 13
  // UTF-16 units in all. The literal is split because a hex escape would otherwise swallow the
  // letters after it as further digits.
  lmr_str* text = mkstr("\xF0\x9F\x98\x80" "ab\xC3\xA9" "cd==ef01");
  for (int i = 0; i < 20000; i++) {
    const int n = rng.below(9);
    Guarded g(n), other(rng.below(9));
    const double L = n;
    lmr_str* enc = mkstr(encodings[rng.below(7)]);
    switch (rng.below(13)) {
      case 0:
        lmr_bytes_write_str(g.view, text, enc, rng.below(2), rng.arg(L), rng.arg(L));
        break;
      case 1:
        // A successful fill returns its target with an extra reference, which is dropped here so
        // that the destructor's release is the last one.
        lmr_bytes_release(lmr_bytes_fill(g.view, other.view, rng.below(3), rng.arg(L), rng.arg(L)));
        break;
      case 2:
        lmr_bytes_release(lmr_bytes_fill_str(g.view, text, enc, rng.below(3), rng.arg(L), rng.arg(L)));
        break;
      case 3:
        lmr_bytes_copy_into(other.view, g.view, rng.below(4), rng.arg(L), rng.arg(L), rng.arg(L));
        break;
      case 4:
        lmr_bytes_write_num(g.view, rng.below(10), rng.below(2), rng.arg(1e6), rng.arg(L));
        break;
      case 5:
        lmr_bytes_write_var(g.view, rng.below(2), rng.below(2), rng.arg(1e6), rng.arg(L), rng.arg(7));
        break;
      case 6:
        lmr_bytes_read_var(g.view, rng.below(2), rng.below(2), rng.arg(L), rng.arg(7));
        lmr_bytes_read_num(g.view, rng.below(10), rng.below(2), rng.arg(L));
        break;
      case 7:
        lmr_bytes_index_of(g.view, other.view, rng.below(2), rng.arg(L), 1 + rng.below(2));
        lmr_bytes_compare(g.view, other.view, rng.below(5), rng.arg(L), rng.arg(L), rng.arg(L), rng.arg(L));
        break;
      case 8: {
        // The offset range follows the root's length, L + 16, because the offset counts from the
        // root's first byte and not from the view's.
        lmr_bytes* dv = lmr_dataview_new(g.view, rng.below(2), rng.arg(L + 16), rng.arg(L));
        if (dv) {
          // The view may reach the guards (it starts at the root), never past the root.
          lmr_dataview_get(dv, rng.below(12), rng.below(2), rng.arg(L + 16));
          EXPECT_LE(lmr_bytes_byte_offset(dv) + dv->length, g.root->length);
          lmr_bytes_release(dv);
        }
        break;
      }
      case 9:
        lmr_str_release(lmr_bytes_to_str_range(g.view, enc, rng.arg(L), rng.arg(L)));
        lmr_str_release(lmr_text_decode(g.view));
        break;
      case 10: {
        // The incoming state is arbitrary, NaN and infinities included, and the state returned for
        // it is passed on to the write and end calls.
        double st = lmr_strdec_next(enc, g.view, rng.arg(1e9));
        lmr_str_release(lmr_strdec_write(enc, g.view, st));
        lmr_str_release(lmr_strdec_end(enc, st));
        break;
      }
      case 11: {
        // String positions in UTF-16 units, through pairs and past the end.
        const double units = 14;
        lmr_str_release(lmr_str_slice(text, rng.arg(units) - 4, rng.arg(units)));
        lmr_str_release(lmr_str_substring(text, rng.arg(units), rng.arg(units)));
        lmr_str_index_of(text, enc, rng.arg(units));
        lmr_arr_release(lmr_str_split_limit(text, enc, rng.arg(units)));
        double target = rng.arg(units + 8);
        // The cap keeps targets such as 1e300 or infinity from asking for an enormous string. NaN
        // and negative targets fail the comparison and go through unchanged.
        lmr_str_release(lmr_str_pad_start(text, enc, target > 64 ? 64 : target));
        break;
      }
      default:
        // The unit is 2, 4 or 8 bytes, while view lengths run from 0 to 8, so many are not a
        // multiple of it.
        lmr_bytes_release(lmr_bytes_swap(g.view, 1 << (1 + rng.below(3))));
        break;
    }
    // Many of these arguments make the operation throw, which is allowed here. Clearing keeps the
    // exception from staying pending into the next iteration.
    lmr_exc_clear();
    lmr_str_release(enc);
    ASSERT_TRUE(g.guardsIntact()) << "iteration " << i;
    ASSERT_TRUE(other.guardsIntact()) << "iteration " << i;
  }
  lmr_str_release(text);
}
