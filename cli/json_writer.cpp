/*
 * Writes JSON text into a caller's string. The Append* functions each write one bare value.
 * JsonWriter keeps a stack of open containers in isObject, a parallel hasMember flag per level,
 * and afterKey between a key and its value, so each Json* call places ", " and ": " itself. Misuse
 * sets misused but does not stop output: a key outside an object, an object value without a key,
 * or a mismatched or unbalanced end. JsonWriterComplete then reports whether the text forms one
 * balanced document built by those rules.
 */
#include "json_writer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "utf8_text.h"

namespace {

bool InObject(const JsonWriter& json)
{
    return !json.isObject.empty() && json.isObject.back();
}

// Before a value: ", " between an array's elements; an object's member value
// follows its key, which placed the separator.
void BeginValue(JsonWriter* json)
{
    // After JsonKey the separator is already written, so the value only clears the flag.
    if (json->afterKey) {
        json->afterKey = false;
        return;
    }
    // A value at the top level has no container and needs no separator.
    if (json->isObject.empty()) {
        return;
    }
    // A value inside an object without a key is flagged as misuse but still written.
    if (json->isObject.back()) {
        json->misused = true;
    }
    if (json->hasMember.back()) {
        json->out->append(", ");
    }
    json->hasMember.back() = true;
}

void Begin(JsonWriter* json, bool object)
{
    BeginValue(json);
    json->out->push_back(object ? '{' : '[');
    json->isObject.push_back(object);
    json->hasMember.push_back(false);
}

void AppendUnicodeEscape(std::string* out, uint32_t codePoint)
{
    char escape[8];
    // Writes the low 16 bits as four hex digits. The callers here pass control characters, U+2028,
    // U+2029 and U+FFFD.
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(codePoint & 0xFFFF));
    out->append(escape);
}

void AppendNameCharacter(std::string* out, const char* bytes, size_t length, uint32_t codePoint)
{
    if (codePoint == '"' || codePoint == '\\') {
        out->push_back('\\');
        out->push_back(static_cast<char>(codePoint));
    } else if (IsControlCharacter(codePoint) || codePoint == 0x2028 || codePoint == 0x2029) {
        AppendUnicodeEscape(out, codePoint);
    } else {
        out->append(bytes, length);
    }
}

void End(JsonWriter* json, bool object)
{
    // On a mismatch the bracket requested is still written and the level popped; only an empty
    // stack writes nothing.
    if (json->isObject.empty() || json->isObject.back() != object || json->afterKey) {
        json->misused = true;
    }
    if (json->isObject.empty()) {
        return;
    }
    json->out->push_back(object ? '}' : ']');
    json->isObject.pop_back();
    json->hasMember.pop_back();
}

}  // namespace

void AppendJsonString(std::string* out, const char* bytes, size_t length)
{
    static const char HEX[] = "0123456789ABCDEF";
    out->push_back('"');
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c <= 0x7E) {
            out->push_back(static_cast<char>(c));
        } else {
            out->append("\\u00");
            out->push_back(HEX[c >> 4]);
            out->push_back(HEX[c & 0x0F]);
        }
    }
    out->push_back('"');
}

bool AppendJsonName(std::string* out, const char* bytes, size_t length)
{
    bool replaced = false;
    out->push_back('"');
    for (size_t i = 0; i < length;) {
        uint32_t codePoint = 0;
        const size_t n = Utf8Sequence(bytes + i, length - i, &codePoint);
        if (n == 0) {
            AppendUnicodeEscape(out, 0xFFFD);
            replaced = true;
            ++i;
            continue;
        }
        AppendNameCharacter(out, bytes + i, n, codePoint);
        i += n;
    }
    out->push_back('"');
    return replaced;
}

void AppendJsonText(std::string* out, const char* text)
{
    if (!text) {
        AppendJsonNull(out);
        return;
    }
    AppendJsonString(out, text, std::strlen(text));
}

void AppendJsonUnsigned(std::string* out, uint64_t value)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRIu64, value);
    out->append(digits);
}

void AppendJsonBool(std::string* out, bool value)
{
    out->append(value ? "true" : "false");
}

void AppendJsonNull(std::string* out)
{
    out->append("null");
}

JsonWriter JsonWriterOn(std::string* out)
{
    return JsonWriter{out, {}, {}, false, false};
}

void JsonBeginObject(JsonWriter* json)
{
    Begin(json, true);
}

void JsonEndObject(JsonWriter* json)
{
    End(json, true);
}

void JsonBeginArray(JsonWriter* json)
{
    Begin(json, false);
}

void JsonEndArray(JsonWriter* json)
{
    End(json, false);
}

void JsonKey(JsonWriter* json, const char* key)
{
    if (!InObject(*json) || json->afterKey) {
        json->misused = true;
    }
    // The member is counted here, so the value that follows sees afterKey and adds no separator of
    // its own.
    if (!json->hasMember.empty()) {
        if (json->hasMember.back()) {
            json->out->append(", ");
        }
        json->hasMember.back() = true;
    }
    AppendJsonText(json->out, key);
    json->out->append(": ");
    json->afterKey = true;
}

void JsonText(JsonWriter* json, const char* text)
{
    BeginValue(json);
    AppendJsonText(json->out, text);
}

void JsonUnsigned(JsonWriter* json, uint64_t value)
{
    BeginValue(json);
    AppendJsonUnsigned(json->out, value);
}

void JsonBool(JsonWriter* json, bool value)
{
    BeginValue(json);
    AppendJsonBool(json->out, value);
}

void JsonNull(JsonWriter* json)
{
    BeginValue(json);
    AppendJsonNull(json->out);
}

void JsonPathMembers(JsonWriter* json, const char* key, const char* path)
{
    static const char HEX[] = "0123456789abcdef";
    JsonKey(json, key);
    // BeginValue is called directly to consume the key's afterKey, since AppendJsonName writes to
    // the string without going through it.
    BeginValue(json);
    const size_t length = std::strlen(path);
    // Only a path that is not valid UTF-8 gets a second member, key_hex. It holds lowercase hex of
    // every byte, so "a\xFF" gives "61ff" and the exact bytes can be recovered.
    if (!AppendJsonName(json->out, path, length)) {
        return;
    }
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        hex.push_back(HEX[c >> 4]);
        hex.push_back(HEX[c & 0x0F]);
    }
    JsonKey(json, (std::string(key) + "_hex").c_str());
    JsonText(json, hex.c_str());
}

void JsonUnsignedOrNull(JsonWriter* json, bool known, uint64_t value)
{
    if (known) {
        JsonUnsigned(json, value);
    } else {
        JsonNull(json);
    }
}

void JsonBoolOrNull(JsonWriter* json, bool known, bool value)
{
    if (known) {
        JsonBool(json, value);
    } else {
        JsonNull(json);
    }
}

bool JsonWriterComplete(const JsonWriter& json)
{
    // Complete means no misuse, every container closed and no key left waiting for its value.
    return !json.misused && json.isObject.empty() && !json.afterKey;
}
