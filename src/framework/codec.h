/*
 * Turns JSON arguments into C++ values and results back into JSON, with the codec for each type
 * picked at compile time. Containers and records hand their elements and fields to the codecs of
 * those types, so nested values are handled recursively. A failed decode returns false with its
 * reason in err, and the element, key and field levels each put their position in front of the
 * reason from below. The macros at the end make a struct a record by declaring two functions that
 * the record codec finds through its type.
 */
#pragma once
// Strict decoding of command arguments by kind, and encoding of results. No value is converted
// between kinds: "true" is not a boolean, 1 is not a boolean, 1.0 is not an integer.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "framework/json.h"

namespace corvanta::fw {

// Thrown by an encoder for a value JSON cannot carry; the bridge answers "JSON error: " + what().
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raw JSON passed through unchanged, in the page's key order.
struct FreeJson {
    OJson value;
};

// A field of a declared record: its serialised name and the member it maps to.
template <class C, class M>
struct Field {
    // Serves both as the object key when encoding and decoding and as the name in error texts.
    // Only the pointer is kept, so the string must outlive the field; the macros pass literals.
    const char* name;
    M C::*member;
};
template <class C, class M>
constexpr Field<C, M> field(const char* n, M C::*m) { return {n, m}; }

// Tells whether a type was declared with CORVANTA_RECORD. The answer is fixed the first time it is
// asked for a type, so the declaration must come before any use of that type's codec.
template <class T, class = void>
struct is_record : std::false_type {};
// A record's own name, for refusals ("expected struct ShortcutConfig").
template <class T>
std::string record_name() { return std::string("struct ") + corvanta_record_name(static_cast<const T*>(nullptr)); }
// Chosen when a corvanta_record_fields overload accepts a pointer to T. The null pointer carries
// only the type, so no T is built. The overload is found by argument-dependent lookup, which is
// why the macro belongs in the record's own namespace.
template <class T>
struct is_record<T, std::void_t<decltype(corvanta_record_fields(static_cast<const T*>(nullptr)))>>
    : std::true_type {};

std::string describe_json(const OJson& v);  // "a string", "a number"... for error texts

// A byte part as the array of numbers it stands for, for the kinds that read arrays element by
// element; any other value as it is.
inline OJson as_numbers(const OJson& j) {
    // Works on a copy because the arguments are read-only here. The codecs below call this only
    // for a binary value, so ordinary arrays are not copied.
    OJson a = j;
    bytes_as_numbers(a);
    return a;
}

// The first member `name` of an object, or nullptr. An object read by strict_json::parse_members
// keeps a key given twice: `twice` tells whether another member of that name follows.
inline const OJson* find_member(const OJson& obj, std::string_view name, bool& twice) {
    // The scan goes on past the first match only to learn whether the name comes again. For
    // {"a":1,"b":2,"a":3} and "a" it returns the member holding 1 and sets twice. The value must
    // be an object, since get_ref throws on other kinds, and the pointer returned is into obj
    // itself.
    twice = false;
    const OJson* first = nullptr;
    for (const auto& [k, v] : obj.get_ref<const OJson::object_t&>()) {
        if (k != name) continue;
        if (first) { twice = true; break; }
        first = &v;
    }
    return first;
}

// Left undefined on purpose of the design: a type with no specialisation below fails to compile
// instead of being converted by some default rule.
template <class T, class = void>
struct Codec;

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <>
struct Codec<bool> {
    static OJson encode(bool v) { return v; }
    static bool decode(const OJson& j, bool& out, std::string& err) {
        if (!j.is_boolean()) { err = "expected a boolean, got " + describe_json(j); return false; }
        out = j.get<bool>();
        return true;
    }
};

// Covers every integer width with one range check. bool is excluded because it counts as an
// integral type in C++ and would otherwise match here as well as its own codec.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static OJson encode(T v) { return v; }
    static bool decode(const OJson& j, T& out, std::string& err) {
        auto range = [&] {
            err = "expected an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
                  std::to_string(std::numeric_limits<T>::max()) + ", got " + j.dump();
            return false;
        };
        // Tested first because is_number_integer is also true for unsigned values, and reading one
        // above the int64_t maximum as signed would turn it negative. For uint8_t, 255 passes and
        // 256 is refused as "expected an integer from 0 to 255, got 256".
        if (j.is_number_unsigned()) {
            auto v = j.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return range();
            out = static_cast<T>(v);
            return true;
        }
        if (j.is_number_integer()) {
            auto v = j.get<int64_t>();
            // The sign is checked before the cast to uint64_t, which would turn -1 into the
            // largest value. Signed targets compare in int64_t, where both of their limits fit.
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0) return range();
                if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())) return range();
            } else {
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return range();
            }
            out = static_cast<T>(v);
            return true;
        }
        // Numbers written with a fraction end here too: 1.0 is stored as a float, so it gives
        // "expected an integer, got the number 1.0".
        err = "expected an integer, got " + describe_json(j);
        return false;
    }
};

template <>
struct Codec<float> {
    static OJson encode(float v) { return f32(v); }
    static bool decode(const OJson& j, float& out, std::string& err) {
        // Integers are accepted as well, so 3 decodes to 3.0. The value is rounded to the nearest
        // float where it has no exact one.
        if (!j.is_number()) { err = "expected a number, got " + describe_json(j); return false; }
        out = j.get<float>();
        return true;
    }
};

template <>
struct Codec<double> {
    static OJson encode(double v) { return v; }
    static bool decode(const OJson& j, double& out, std::string& err) {
        // Accepts integers too; beyond 2^53 in size they may lose their low digits, as a double
        // has 53 bits of precision.
        if (!j.is_number()) { err = "expected a number, got " + describe_json(j); return false; }
        out = j.get<double>();
        return true;
    }
};

template <>
struct Codec<std::string> {
    static OJson encode(const std::string& v) { return v; }
    // Lets an answer that is moved in give its buffer to the JSON value, so a long string is not
    // copied.
    static OJson encode(std::string&& v) { return OJson(std::move(v)); }
    static bool decode(const OJson& j, std::string& out, std::string& err) {
        if (!j.is_string()) { err = "expected a string, got " + describe_json(j); return false; }
        out = j.get<std::string>();
        return true;
    }
};

// Byte arrays: every element an integer 0..255, or a byte part.
template <>
struct Codec<std::vector<uint8_t>> {
    static OJson encode(const std::vector<uint8_t>& v) {
        OJson a = OJson::array();
        for (auto b : v) a.push_back(b);
        return a;
    }
    static bool decode(const OJson& j, std::vector<uint8_t>& out, std::string& err) {
        // A byte part is copied in one go. Its elements are bytes already, so the range check that
        // the array form needs has nothing to do here.
        if (j.is_binary()) {
            const auto& b = j.get_binary();
            out.assign(b.begin(), b.end());
            return true;
        }
        if (!j.is_array()) { err = "expected an array of bytes, got " + describe_json(j); return false; }
        out.clear();
        out.reserve(j.size());
        for (size_t i = 0; i < j.size(); ++i) {
            uint8_t b = 0;
            // The index goes in front of the inner reason: [1, 2, 300] gives "element 2: expected
            // an integer from 0 to 255, got 300". On failure out keeps the elements read before
            // it, so callers must use it only after true.
            if (!Codec<uint8_t>::decode(j[i], b, err)) { err = "element " + std::to_string(i) + ": " + err; return false; }
            out.push_back(b);
        }
        return true;
    }
};

// The general vector leaves uint8_t to the codec above; without the exclusion, both
// specialisations would match a byte vector.
template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
    static OJson encode(const std::vector<T>& v) {
        OJson a = OJson::array();
        for (const auto& e : v) a.push_back(Codec<T>::encode(e));
        return a;
    }
    static bool decode(const OJson& j, std::vector<T>& out, std::string& err) {
        // Recurses once, now with an array of numbers. The elements then go through the codec of
        // T, so a vector of int takes a byte part and a vector of strings refuses it at element 0.
        if (j.is_binary()) return decode(as_numbers(j), out, err);
        if (!j.is_array()) { err = "expected an array, got " + describe_json(j); return false; }
        out.clear();
        for (size_t i = 0; i < j.size(); ++i) {
            T e{};
            if (!Codec<T>::decode(j[i], e, err)) { err = "element " + std::to_string(i) + ": " + err; return false; }
            out.push_back(std::move(e));
        }
        return true;
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static OJson encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : OJson(nullptr); }
    static bool decode(const OJson& j, std::optional<T>& out, std::string& err) {
        // Only null means none. A value of the wrong kind is still an error, so a mistyped
        // optional argument is not silently treated as absent.
        if (j.is_null()) { out.reset(); return true; }
        T v{};
        if (!Codec<T>::decode(j, v, err)) return false;
        out = std::move(v);
        return true;
    }
};

// Maps built at run time: keys in ascending byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
    static OJson encode(const std::map<std::string, T>& m) {
        OJson o = OJson::object();
        for (const auto& [k, v] : m) o[k] = Codec<T>::encode(v);
        return o;
    }
    static bool decode(const OJson& j, std::map<std::string, T>& out, std::string& err) {
        if (!j.is_object()) { err = "expected an object, got " + describe_json(j); return false; }
        for (auto it = j.begin(); it != j.end(); ++it) {
            T v{};
            if (!Codec<T>::decode(it.value(), v, err)) { err = "key " + it.key() + ": " + err; return false; }
            // If the object holds a key twice, the later value replaces the earlier one, whereas a
            // declared record refuses a repeated field.
            out[it.key()] = std::move(v);
        }
        return true;
    }
};

template <>
struct Codec<FreeJson> {
    static OJson encode(const FreeJson& v) { return v.value; }
    static OJson encode(FreeJson&& v) { return std::move(v.value); }
    static bool decode(const OJson& j, FreeJson& out, std::string&) {
        out.value = j;
        // Free JSON may hold byte parts at any depth, so they are turned into number arrays before
        // the command sees the tree. This decode accepts every value and leaves the error text
        // untouched.
        bytes_as_numbers(out.value);
        return true;
    }
};
template <>
struct Codec<Json> {
    static OJson encode(const Json& v) { return OJson(v); }
    static bool decode(const OJson& j, Json& out, std::string&) {
        out = Json(j);
        bytes_as_numbers(out);
        return true;
    }
};
template <>
struct Codec<OJson> {
    static OJson encode(const OJson& v) { return v; }
    static OJson encode(OJson&& v) { return std::move(v); }
    static bool decode(const OJson& j, OJson& out, std::string&) {
        out = j;
        bytes_as_numbers(out);
        return true;
    }
};

// Declared records: an object keyed by field name (unknown keys ignored), or an array of exactly
// the declared number of values in declaration order.
template <class T>
struct Codec<T, std::enable_if_t<is_record<T>::value>> {
    static OJson encode(const T& v) {
        OJson o = OJson::object();
        // Appends straight to the object's underlying sequence, in declaration order. Going
        // through operator[] would search the members already written for each new one; the names
        // come from distinct members, so that search is not needed.
        auto& members = o.get_ref<OJson::object_t&>();
        std::apply([&](const auto&... f) {
            members.reserve(sizeof...(f));
            (members.emplace_back(f.name, Codec<std::decay_t<decltype(v.*(f.member))>>::encode(v.*(f.member))), ...);
        }, corvanta_record_fields(static_cast<const T*>(nullptr)));
        return o;
    }
    static bool decode(const OJson& j, T& out, std::string& err) {
        // A byte part may stand for the array form of a record: three bytes can fill a record of
        // three integer fields.
        if (j.is_binary()) return decode(as_numbers(j), out, err);
        auto fields = corvanta_record_fields(static_cast<const T*>(nullptr));
        constexpr size_t n = std::tuple_size_v<decltype(fields)>;
        if (j.is_array()) {
            // The array form has no names to match, so the count must be exact. An optional field
            // still needs its place and is given as null.
            if (j.size() != n) {
                err = "expected " + record_name<T>() + " with " + std::to_string(n) + " elements, got " +
                      std::to_string(j.size());
                return false;
            }
            size_t i = 0;
            bool ok = true;
            // The comma fold visits the fields left to right, which keeps i in step with the
            // declaration. Once ok is false, the && skips the remaining decodes, so err keeps the
            // first failure and i stops advancing.
            std::apply([&](const auto&... f) {
                ((ok = ok && decode_field(j[i++], out.*(f.member), f.name, err)), ...);
            }, fields);
            return ok;
        }
        if (!j.is_object()) { err = "expected " + record_name<T>() + ", got " + describe_json(j); return false; }
        bool ok = true;
        std::apply([&](const auto&... f) {
            ((ok = ok && decode_key(j, f.name, out.*(f.member), err)), ...);
        }, fields);
        return ok;
    }

private:
    template <class M>
    static bool decode_field(const OJson& v, M& m, const char* name, std::string& err) {
        // Nested records build a path from the outside in, such as "field `size`: field `width`:
        // expected an integer, got a string".
        if (!Codec<M>::decode(v, m, err)) { err = std::string("field `") + name + "`: " + err; return false; }
        return true;
    }
    template <class M>
    static bool decode_key(const OJson& j, const char* name, M& m, std::string& err) {
        bool twice = false;
        const OJson* v = find_member(j, name, twice);
        // Comes before the optional and missing checks, so a repeated key is refused whatever its
        // values are. Only declared names are looked up, so a repeated unknown key goes unnoticed.
        if (twice) { err = std::string("duplicate field `") + name + "`"; return false; }
        // Decided at compile time, since reset exists only on optional members. An absent key and
        // a null both clear the member.
        if constexpr (is_optional<M>::value) {
            if (!v || v->is_null()) { m.reset(); return true; }
        }
        if (!v) { err = std::string("missing field `") + name + "`"; return false; }
        return decode_field(*v, m, name, err);  // null for a required field: "expected ..., got null"
    }
};

// Deduces the codec from the argument. It takes a const reference, so the copying overloads are
// used; code that wants to give up its value calls Codec<T>::encode with an rvalue.
template <class T>
OJson encode(const T& v) { return Codec<T>::encode(v); }

}  // namespace corvanta::fw

// CORVANTA_RECORD(Type, field...): declares the serialised fields of a record, in order.
#define CORVANTA_FW_EXPAND(x) x
#define CORVANTA_FW_F1(T, a) ::corvanta::fw::field(#a, &T::a)
// Each macro from here on emits its first field and passes the rest to the next smaller one, so
// F3(T, a, b, c) yields the fields a, b and c in that order. EXPAND forces another scan, for
// preprocessors that hand __VA_ARGS__ on as a single argument.
#define CORVANTA_FW_F2(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F1(T, __VA_ARGS__))
#define CORVANTA_FW_F3(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F2(T, __VA_ARGS__))
#define CORVANTA_FW_F4(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F3(T, __VA_ARGS__))
#define CORVANTA_FW_F5(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F4(T, __VA_ARGS__))
#define CORVANTA_FW_F6(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F5(T, __VA_ARGS__))
#define CORVANTA_FW_F7(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F6(T, __VA_ARGS__))
#define CORVANTA_FW_F8(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F7(T, __VA_ARGS__))
#define CORVANTA_FW_F9(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F8(T, __VA_ARGS__))
#define CORVANTA_FW_F10(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F9(T, __VA_ARGS__))
#define CORVANTA_FW_F11(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F10(T, __VA_ARGS__))
#define CORVANTA_FW_F12(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F11(T, __VA_ARGS__))
#define CORVANTA_FW_F13(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F12(T, __VA_ARGS__))
#define CORVANTA_FW_F14(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F13(T, __VA_ARGS__))
#define CORVANTA_FW_F15(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F14(T, __VA_ARGS__))
#define CORVANTA_FW_F16(T, a, ...) CORVANTA_FW_F1(T, a), CORVANTA_FW_EXPAND(CORVANTA_FW_F15(T, __VA_ARGS__))
// Returns its 17th argument. The field names push the list of macros to the right: with two fields
// F16 is third and F2 lands 17th, so the macro picked matches the number of fields. This holds for
// one to sixteen fields.
#define CORVANTA_FW_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
// Both functions are inline, so a record declared in a header can be included from several
// sources. The fields must be accessible members of T, as their addresses are taken outside it.
#define CORVANTA_RECORD(T, ...)                                                                        \
    [[maybe_unused]] inline constexpr const char* corvanta_record_name(const T*) { return #T; }       \
    inline auto corvanta_record_fields(const T*) {                                                     \
        return std::make_tuple(CORVANTA_FW_EXPAND(CORVANTA_FW_PICK(                                    \
            __VA_ARGS__, CORVANTA_FW_F16, CORVANTA_FW_F15, CORVANTA_FW_F14, CORVANTA_FW_F13,           \
            CORVANTA_FW_F12, CORVANTA_FW_F11, CORVANTA_FW_F10, CORVANTA_FW_F9, CORVANTA_FW_F8,         \
            CORVANTA_FW_F7, CORVANTA_FW_F6, CORVANTA_FW_F5, CORVANTA_FW_F4, CORVANTA_FW_F3,            \
            CORVANTA_FW_F2, CORVANTA_FW_F1)(T, __VA_ARGS__)));                                         \
    }
