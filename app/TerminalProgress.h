#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace mapotvar {

// The progress line on a terminal: a bar, the per cent and the time left,
// rewritten in place; Clear() wipes it before other text is written.
class TProgressBar {
public:
    TProgressBar(std::ostream& err, bool enabled);

    // done of total; suffix follows the figures (e.g. "3/12 listů").
    void Show(double done, double total, const std::string& suffix = {});
    void Clear();

private:
    std::ostream& Err;
    bool Enabled;
    bool Shown = false;
    std::chrono::steady_clock::time_point Begin;
};

} // namespace mapotvar
