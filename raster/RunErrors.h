#pragma once

#include "base/Errors.h"

namespace mapotvar {

// A run that cannot be carried out (a size that cannot be had, a density of 0, ...).
class ERunError : public EMapotvarError {
public:
    using EMapotvarError::EMapotvarError;
};

} // namespace mapotvar
