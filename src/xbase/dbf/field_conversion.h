// Carrying a value from a field of one type or width into another: the one
// rule set used by appends between tables and by changes of a column.
//
// | from \ to        | C                         | N, F                  | I, Y, B        | L            | D, T                 |
// |------------------|---------------------------|-----------------------|----------------|--------------|----------------------|
// | C (V, memo text) | padded or cut at width    | val() of the text     | val() of text  | T/t/Y/y=true | m/d/y text read back |
// | N, F, I, Y, B    | number with its decimals, | re-rendered at new    | value (I: whole| .F.          | empty                |
// |                  | left-aligned; '*' fill if | width and decimals,   | number; out of |              |                      |
// |                  | it does not fit           | '*' fill on overflow  | range: 0)      |              |                      |
// | L                | "T" or "F"                | 0                     | 0              | same         | empty                |
// | D                | m/d/y text                | 0                     | 0              | .F.          | D: same; T: midnight |
// | T                | m/d/y hh:mm:ss AM text    | 0                     | 0              | .F.          | D: the date; T: same |
// | memo (M, G, W)   | (M only) as C             | val() of the text     | val() of text  | as C         | as C                 |
//
// Blank stays blank where the target can hold a blank (C, N, F, L, D);
// null stays null where the target is nullable, else becomes blank.
//
// Numbers stored as decimal digits (N, F, text, Y) convert on those digits
// (ConvertDigits), never through a double: an N(20) licence number keeps
// all twenty digits. Rounding is half away from zero on the digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xbase/base/value.h"
#include "xbase/dbf/dbf_format.h"

namespace xbase {

// The value `v`, read from field `from`, as field `to` should hold it.
Value ConvertValue(const FieldDesc& from, const Value& v, const FieldDesc& to);

// The bytes field `to` holds for the value `v` of field `from`, whose
// stored bytes are `stored`, when the conversion is one between decimal
// forms: N, F, text or Y into N, F, I, Y, and N, F into C. nullopt for the
// other pairs, nulls and blanks: ConvertValue decides those. Where a value
// has at most 15 significant digits the bytes are those of ConvertValue.
std::optional<std::string> ConvertDigits(const FieldDesc& from, const Value& v, std::string_view stored,
                                         const FieldDesc& to);

// ConvertDigits's bytes, written to `out` (to.length of them), for an N or
// F field into an N or F one when the stored text is already in the form
// the new field would write (a widened or narrowed column, the decimals
// kept); false, with nothing written, for any other case. Needs no value:
// a record loop over a large table calls it before reading one.
// REQUIRES: `from` is not nullable.
bool PlainDigitsInto(const FieldDesc& from, std::string_view stored, const FieldDesc& to, char* out);

// ConvertValue's bytes for a C field into a C one of another width, as
// SetFieldValue writes them (cut, or padded with blanks), written to
// `out`; false, with nothing written, for other types.
// REQUIRES: `from` is not nullable.
bool ResizedTextInto(const FieldDesc& from, std::string_view stored, const FieldDesc& to, char* out);

// True when the bytes of `from` can be copied unchanged into `to`.
bool SameStorage(const FieldDesc& from, const FieldDesc& to);

}  // namespace xbase
