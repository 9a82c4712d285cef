// Errors as values: a function that can fail returns Result<T, E>, holding either its value or
// its error. Callers test ok() before taking either side; taking the wrong side is a bug.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik {

// The value of a Result that carries nothing but success.
using Ok = std::monostate;

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
    requires std::is_constructible_v<E, U&&> Result(Err<U> err)
        : v_(std::in_place_index<1>, std::move(err.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return *std::get_if<0>(&v_);
    }
    const T& value() const& {
        assert(ok());
        return *std::get_if<0>(&v_);
    }
    T&& value() && {
        assert(ok());
        return std::move(*std::get_if<0>(&v_));
    }
    E& error() & {
        assert(!ok());
        return *std::get_if<1>(&v_);
    }
    const E& error() const& {
        assert(!ok());
        return *std::get_if<1>(&v_);
    }
    E&& error() && {
        assert(!ok());
        return std::move(*std::get_if<1>(&v_));
    }

  private:
    std::variant<T, E> v_;
};

}  // namespace tavik
