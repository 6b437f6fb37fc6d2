#pragma once
// Every fallible operation, from the helpers here up to the commands, returns a Result: a value or
// an error text. The text is what the caller's promise is rejected with, so it is never wrapped.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvanta {

struct Error {
    std::string message;
    explicit Error(std::string m) : message(std::move(m)) {}
};

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;
    Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Error> &&
                                                !std::is_same_v<std::decay_t<U>, T>>>
    Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).message; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;
    Result() = default;
    Result(Error e) : err_(std::move(e.message)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return err_; }
    Error take_error() && { return Error(std::move(err_)); }

private:
    std::string err_;
    bool failed_ = false;
};

inline Result<void> Ok() { return {}; }

}  // namespace corvanta
