// The script language's string methods that compiled code calls by name
// (search, slice, substring, repeat, trim, split, pad), the URI encoders and
// decoder, and String.fromCharCode.
//
// Positions and counts are UTF-16 units passed as doubles; arguments are
// borrowed; string results are new references (empty and one-ASCII-character
// results are the static literals, except from String.fromCharCode). A
// result that would hold half of a surrogate pair holds U+FFFD instead.
// Invalid repeat counts are fatal traps; only decodeURIComponent throws.
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

double lmr_str_index_of(lmr_str* s, lmr_str* needle, double position);
double lmr_str_last_index_of(lmr_str* s, lmr_str* needle);
bool lmr_str_includes(lmr_str* s, lmr_str* needle);
bool lmr_str_starts_with(lmr_str* s, lmr_str* affix);
bool lmr_str_ends_with(lmr_str* s, lmr_str* affix);

lmr_str* lmr_str_slice(lmr_str* s, double start, double end);
lmr_str* lmr_str_substring(lmr_str* s, double start, double end);
lmr_str* lmr_str_repeat(lmr_str* s, double count);
lmr_str* lmr_str_trim(lmr_str* s);
lmr_str* lmr_str_trim_start(lmr_str* s);
lmr_str* lmr_str_trim_end(lmr_str* s);

// New string array (element kind 2).
lmr_arr* lmr_str_split_limit(lmr_str* s, lmr_str* separator, double limit);
lmr_arr* lmr_str_split(lmr_str* s, lmr_str* separator);

lmr_str* lmr_pad_impl(lmr_str* s, lmr_str* filler, int at_start, double target_length);
lmr_str* lmr_str_pad_start(lmr_str* s, lmr_str* filler, double target_length);
lmr_str* lmr_str_pad_end(lmr_str* s, lmr_str* filler, double target_length);

// Returns s itself (one more reference) when nothing needs escaping.
lmr_str* lmr_encode_uri_impl(lmr_str* s, int keep_reserved);
lmr_str* lmr_encode_uri(lmr_str* s);
lmr_str* lmr_encode_uri_component(lmr_str* s);
lmr_str* lmr_str_encode_uri_component(lmr_str* s);
// Null after throwing URIError "URI malformed".
lmr_str* lmr_str_decode_uri_component(lmr_str* s);
// Null when the text is malformed; nothing thrown.
lmr_str* lmr_str_decode_uri_component_try(lmr_str* s);

// Unit i of a String.fromCharCode argument list.
typedef uint32_t (*lmr_unit_fn)(void* context, uint64_t i);
lmr_str* lmr_str_from_units(uint64_t count, lmr_unit_fn unit, void* context);
lmr_str* lmr_str_from_char_code(lmr_arr* numbers);
lmr_str* lmr_str_from_char_code_bytes(lmr_bytes* elements);
uint32_t lmr_fcc_arr_unit(void* numbers, uint64_t i);
uint32_t lmr_fcc_bytes_unit(void* elements, uint64_t i);

#ifdef __cplusplus
}  // extern "C"
#endif
