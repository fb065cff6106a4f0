#pragma once

#include <stdexcept>
#include <string>

namespace mapotvar {

// Root of every failure the core reports; what() is the text the user reads.
class EMapotvarError : public std::runtime_error {
public:
    explicit EMapotvarError(const std::string& message) : std::runtime_error(message) {}
};

// A number that cannot be turned into what the caller needs (an integer out of range, ...).
class ENumberError : public EMapotvarError {
public:
    using EMapotvarError::EMapotvarError;
};

// A file that cannot be opened, read, written or renamed.
class EFileError : public EMapotvarError {
public:
    using EMapotvarError::EMapotvarError;
};

// Outside input whose content is damaged or not of the expected kind.
class EFormatError : public EMapotvarError {
public:
    using EMapotvarError::EMapotvarError;
};

} // namespace mapotvar
