// The JSON korvanta-cli's reports print, appended to a std::string: one line,
// ": " after each key and ", " between members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A JSON string literal, quotes included, from raw 8-bit bytes: 0x20-0x7E
// stand as they are except '"' and '\' (written \" and \\); every other byte,
// NUL included, is written \u00XX. The output is therefore always valid JSON
// and pure ASCII, whatever code page the bytes came from.
void AppendJsonString(std::string* out, const char* bytes, size_t length);

// The same for a NUL-terminated text; nullptr gives JSON null.
void AppendJsonText(std::string* out, const char* text);

// A JSON string literal of a name (a path, UTF-8), quotes included: the
// name's own characters, so that a JSON reader gets back exactly the name.
// Valid UTF-8 stands as it is except '"' and '\' (\" and \\), the control
// characters C0, DEL and C1 (\u00XX) and U+2028, U+2029 (\u2028, \u2029,
// line breaks to JavaScript); each byte that is not valid UTF-8 becomes
// \uFFFD. True when one did: the literal then has lost the name.
bool AppendJsonName(std::string* out, const char* bytes, size_t length);

void AppendJsonUnsigned(std::string* out, uint64_t value);
void AppendJsonBool(std::string* out, bool value);
void AppendJsonNull(std::string* out);

// A writer that places the separators: it knows whether a value is the first
// member of its object or array and whether a key stands before it, so
// callers name keys and values and never write a comma or a colon.
struct JsonWriter {
    std::string* out;
    // One entry per open object or array, the innermost last.
    std::vector<bool> isObject;
    std::vector<bool> hasMember;  // a member (or element) is written: the next needs ", "
    bool afterKey;                // a key is written, its value not yet
    bool misused;                 // a key outside an object, a member without its key, an end
                                  // without its begin: see JsonWriterComplete
};

JsonWriter JsonWriterOn(std::string* out);

void JsonBeginObject(JsonWriter* json);
void JsonEndObject(JsonWriter* json);
void JsonBeginArray(JsonWriter* json);
void JsonEndArray(JsonWriter* json);

// The key of the object's next member; its value is the next call.
void JsonKey(JsonWriter* json, const char* key);

// Values: an object's member (after JsonKey), an array's element or the whole text.
void JsonText(JsonWriter* json, const char* text);  // nullptr gives null
void JsonUnsigned(JsonWriter* json, uint64_t value);
void JsonBool(JsonWriter* json, bool value);
void JsonNull(JsonWriter* json);
// A path as members of the object `json` has open: `key` with the name
// (AppendJsonName) and, only where a byte of it is not valid UTF-8, `key`_hex
// with the name's bytes in lower-case hexadecimal, so the name is never lost.
void JsonPathMembers(JsonWriter* json, const char* key, const char* path);
// The value where it is known (`known`), else null.
void JsonUnsignedOrNull(JsonWriter* json, bool known, uint64_t value);
void JsonBoolOrNull(JsonWriter* json, bool known, bool value);

// True when every object and array is closed and each call came in its place.
bool JsonWriterComplete(const JsonWriter& json);
