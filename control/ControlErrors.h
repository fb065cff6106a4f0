#pragma once

#include "base/Errors.h"

namespace mapotvar {

// Control points that give no transform: too few, on one line, two on one
// grid position, a mesh triangle turned over. The text names the points.
class EControlError : public EMapotvarError {
public:
    using EMapotvarError::EMapotvarError;
};

} // namespace mapotvar
