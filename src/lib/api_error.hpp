// ApiError: a refusal of the relay service, answered as a bare status with an empty body.
// Its one kind is Status; the sync endpoint and the sync transaction make it.
#pragma once

#include <cstdint>

namespace tavik {

struct ApiError {
    std::uint16_t status;

    static constexpr ApiError Status(std::uint16_t code) { return ApiError{code}; }
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace tavik
