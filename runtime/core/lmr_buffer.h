// Node-style byte buffers on Uint8 lmr_bytes: the encoding names and the
// conversions between buffers and strings, DataViews, the UTF-8 decoder
// behind TextDecoder, the streaming string decoder, and the Buffer methods
// (comparison, search, fill, copy, swap, string writes, concatenation and the
// fixed- and variable-width number readers and writers).
//
// Numbers are doubles, flags 0 or 1; arguments are borrowed; string and
// buffer results are new references. Operations that can throw put a Node
// error into the exception cell and return null or 0; allocation failure is
// the fatal trap "lumac: out of memory\n". Process-wide heap values, used from
// one thread at a time.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Encodings ----

// Names are compared after folding ASCII A to Z to lower case.
bool lmr_bytes_is_encoding(lmr_str* name);
// The canonical name ("utf8", "hex", "base64", "base64url", "latin1",
// "ascii", "utf16le"); an unknown name throws TypeError
// "Unknown encoding: <name>" (code ERR_UNKNOWN_ENCODING) and gives null.
lmr_str* lmr_bytes_normalize_encoding(lmr_str* name);
bool lmr_enc_is(lmr_str* encoding, const char* text);

// The plain conversions take a canonical name and never throw; a name that is
// not canonical reads as "utf8".
lmr_str* lmr_bytes_to_str(lmr_bytes* buffer, lmr_str* encoding);
lmr_str* lmr_bytes_to_str_range(lmr_bytes* buffer, lmr_str* encoding, double start, double end);
// buf.toString(name[, start, end]): normalises the name; null after throwing.
lmr_str* lmr_bytes_to_str_checked(lmr_bytes* buffer, lmr_str* name);
lmr_str* lmr_bytes_to_str_checked_range(lmr_bytes* buffer, lmr_str* name, double start, double end);
lmr_bytes* lmr_bytes_from_str(lmr_str* s, lmr_str* encoding);
double lmr_bytes_byte_length_str(lmr_str* s, lmr_str* encoding);
lmr_str* lmr_bytes_encode_b64(const unsigned char* bytes, uint64_t count, int url);
lmr_str* lmr_bytes_decode_utf16le(const unsigned char* bytes, uint64_t count);

// ---- DataView, UTF-8 decoding, string decoder ----

enum {
  LMR_DV_UINT8 = 0,
  LMR_DV_INT8 = 1,
  LMR_DV_UINT16 = 2,
  LMR_DV_INT16 = 3,
  LMR_DV_UINT32 = 4,
  LMR_DV_INT32 = 5,
  LMR_DV_FLOAT32 = 6,
  LMR_DV_FLOAT64 = 7,
  LMR_DV_BIGUINT64 = 8,
  LMR_DV_BIGINT64 = 9
};

// A view of the buffer's root owner from byteOffset; RangeError and null when
// the offset or length does not fit.
lmr_bytes* lmr_dataview_new(lmr_bytes* buffer, int length_given, double byte_offset, double byte_length);
double lmr_dataview_get(lmr_bytes* view, int32_t type, int little_endian, double byte_offset);
// Types 8 and 9 check the offset and store nothing.
void lmr_dataview_set(lmr_bytes* view, int32_t type, int little_endian, double byte_offset, double value);

// WHATWG UTF-8 decoding with U+FFFD replacement.
lmr_str* lmr_bytes_decode_utf8(const unsigned char* bytes, uint64_t count);
lmr_str* lmr_str_from_utf8_lossy(const unsigned char* bytes, uint64_t count);
// TextDecoder.decode: a leading byte-order mark is skipped.
lmr_str* lmr_text_decode(lmr_bytes* buffer);

// String decoder. The state is count + 256 * first + 65536 * second +
// 16777216 * third pending bytes (count 0 to 3); 0 means nothing pending.
lmr_str* lmr_strdec_write(lmr_str* encoding, lmr_bytes* buffer, double state);
double lmr_strdec_next(lmr_str* encoding, lmr_bytes* buffer, double state);
lmr_str* lmr_strdec_end(lmr_str* encoding, double state);
// With text_wanted 0 the result is null and only *out_state is computed.
lmr_str* lmr_strdec_step(lmr_str* encoding, lmr_bytes* buffer, int text_wanted, double* out_state, double state);
lmr_str* lmr_strdec_b64(lmr_bytes* buffer, int url, int text_wanted, double* out_state, double state);
// malloc'd block of the pending bytes followed by the buffer's (the caller
// frees it); never null.
unsigned char* lmr_strdec_combined(lmr_bytes* buffer, uint64_t* out_length, double state);
uint64_t lmr_strdec_tail(const unsigned char* bytes, uint64_t count);

// ---- Buffer operations ----

enum {
  LMR_BUF_UINT8 = 0,
  LMR_BUF_INT8 = 1,
  LMR_BUF_UINT16 = 2,
  LMR_BUF_INT16 = 3,
  LMR_BUF_UINT32 = 4,
  LMR_BUF_INT32 = 5,
  LMR_BUF_FLOAT = 6,
  LMR_BUF_DOUBLE = 7
};

// maximum below 0: no upper limit.
bool lmr_bytes_validate_off(const char* name, double value, double maximum);
void lmr_bytes_bounds_error(const char* name, double value, double maximum);
bool lmr_bytes_check_int(lmr_bytes* buffer, uint64_t n, int is_signed, double value, double offset);
bool lmr_bytes_equals(lmr_bytes* a, lmr_bytes* b);
// `count` is the number of optional arguments given (targetStart, targetEnd,
// sourceStart, sourceEnd in that order).
double lmr_bytes_compare(lmr_bytes* source, lmr_bytes* target, int count, double target_start, double target_end,
                         double source_start, double source_end);
double lmr_bytes_index_of(lmr_bytes* buffer, lmr_bytes* needle, int forward, double byte_offset, int width);
double lmr_bytes_index_of_num(lmr_bytes* buffer, int forward, double value, double byte_offset);
// `count` is the number of optional arguments given (offset, end).
lmr_bytes* lmr_bytes_fill(lmr_bytes* buffer, lmr_bytes* pattern, int count, double offset, double end);
lmr_bytes* lmr_bytes_fill_str(lmr_bytes* buffer, lmr_str* s, lmr_str* encoding, int count, double offset, double end);
lmr_bytes* lmr_bytes_fill_num(lmr_bytes* buffer, double value, int count, double offset, double end);
lmr_bytes* lmr_bytes_fill_core(lmr_bytes* buffer, const unsigned char* pattern, uint64_t pattern_length,
                               int empty_allowed, int count, double offset, double end);
// `count` is the number of optional arguments given (targetStart,
// sourceStart, sourceEnd).
double lmr_bytes_copy_into(lmr_bytes* source, lmr_bytes* target, int count, double target_start,
                           double source_start, double source_end);
lmr_bytes* lmr_bytes_swap(lmr_bytes* buffer, int size);
double lmr_bytes_write_str(lmr_bytes* buffer, lmr_str* s, lmr_str* encoding, int length_given, double offset,
                           double length);
lmr_bytes* lmr_bytes_concat(lmr_arr* list);
lmr_bytes* lmr_bytes_concat_len(lmr_arr* list, double total);
double lmr_bytes_read_num(lmr_bytes* buffer, int32_t type, int little_endian, double offset);
double lmr_bytes_write_num(lmr_bytes* buffer, int32_t type, int little_endian, double value, double offset);
double lmr_bytes_read_var(lmr_bytes* buffer, int is_signed, int little_endian, double offset, double byte_length);
double lmr_bytes_write_var(lmr_bytes* buffer, int is_signed, int little_endian, double value, double offset,
                           double byte_length);

#ifdef __cplusplus
}  // extern "C"
#endif
