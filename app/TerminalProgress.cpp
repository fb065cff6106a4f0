/*
 * Draws a one-line progress display on the error stream. Show rewrites the line after a carriage
 * return with a 30-column bar, the per cent and, past 1 %, the time left. Clear blanks 72 columns,
 * but only after a Show has written something.
 */
#include "app/TerminalProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace mapotvar {

TProgressBar::TProgressBar(std::ostream& err, bool enabled) : Err(err), Enabled(enabled), Begin(std::chrono::steady_clock::now()) {}

void TProgressBar::Show(double done, double total, const std::string& suffix)
{
    if (!Enabled || total <= 0)
        return;
    const double fraction = std::clamp(done / total, 0.0, 1.0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
    const int filled = static_cast<int>(fraction * 30);
    char line[200];
    if (fraction > 0.01) {
        // Time left assumes a steady rate: 20 s spent at 25 % means 80 s in all, so 60 s are left,
        // printed 1:00.
        const long left = std::lround(elapsed / fraction - elapsed);
        std::snprintf(line, sizeof line, "\r[%-30s] %3d %%  zbývá %ld:%02ld %s", std::string(filled, '#').c_str(),
                      static_cast<int>(fraction * 100), left / 60, left % 60, suffix.c_str());
    } else {
        std::snprintf(line, sizeof line, "\r[%-30s] %3d %% %s", std::string(filled, '#').c_str(), static_cast<int>(fraction * 100),
                      suffix.c_str());
    }
    Err << line << std::flush;
    Shown = true;
}

void TProgressBar::Clear()
{
    if (Shown)
        Err << "\r" << std::string(72, ' ') << "\r" << std::flush;
    Shown = false;
}

} // namespace mapotvar
