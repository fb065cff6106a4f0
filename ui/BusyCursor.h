#pragma once

#include <QApplication>

namespace mapotvar {

// The hourglass for the whole application while a picture loads; back before
// any message is shown, also when the loading throws.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

} // namespace mapotvar
