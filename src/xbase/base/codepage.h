// Case mapping in a table's code page. The suite computes keys such as
// upper(ac_name) with its own tables, so ours must agree byte for byte for
// the code pages installations use (1252, 437, 850).
#pragma once

#include <cstdint>
#include <string>

namespace xbase {

// Code page number for a header code page mark (0x03 -> 1252); 0 if unknown.
int CodePageFromMark(uint8_t mark);

// True for the code pages whose case tables we have (1252, 437, 850);
// elsewhere upper() and lower() map ASCII letters only, which may differ
// from the suite's result.
bool HasCaseTables(int codepage);

// Upper and lower case of one byte in a code page (unknown code pages map
// ASCII letters only).
unsigned char ToUpper(unsigned char c, int codepage);
unsigned char ToLower(unsigned char c, int codepage);

// The 256-byte tables behind ToUpper/ToLower, for loops over long texts.
const unsigned char* UpperMap(int codepage);
const unsigned char* LowerMap(int codepage);

std::string UpperText(const std::string& s, int codepage);
std::string LowerText(const std::string& s, int codepage);

// The text as UTF-8, for people (dbftool, JSON); unknown code pages map
// bytes above 0x7F as if 1252.
std::string ToUtf8(const std::string& s, int codepage);

}  // namespace xbase
