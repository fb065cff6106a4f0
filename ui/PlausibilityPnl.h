#pragma once

#include "ui/StripLabel.h"

#include "project/ProjectState.h"

namespace mapotvar {

// The control points' plausibility in the status strip, beside the pointer
// readout: the scale ratio, skew and rotation of the picture in the grid
// once the three points give a transform, drawn red with a warning sign when
// beyond the limits (a typed-in typo). It only informs; nothing waits on it.
class TPlausibilityPnl : public TStripLabel {
public:
    explicit TPlausibilityPnl(QWidget* parent);
    void ShowFor(const TProjectState& state);
};

} // namespace mapotvar
