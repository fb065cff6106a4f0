#pragma once

namespace mapotvar {

// While one lives, the size checks on its thread take the picture as a 1-bit
// mask (CheckMaskSize): the loader sets it around the header of a 1-bit
// picture read straight into the mask, which may be as large as memory allows.
class TMaskHeldSizes {
public:
    TMaskHeldSizes();
    ~TMaskHeldSizes();
    TMaskHeldSizes(const TMaskHeldSizes&) = delete;
    TMaskHeldSizes& operator=(const TMaskHeldSizes&) = delete;

private:
    bool Before;
};

} // namespace mapotvar
