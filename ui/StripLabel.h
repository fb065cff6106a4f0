#pragma once

#include <QLabel>

namespace mapotvar {

// A text of the status strip. The strip never widens the window, so a text
// longer than its place is shown cut with "…", and is whole in the tooltip,
// after which Detail (when set) adds what the text itself does not say.
class TStripLabel : public QLabel {
public:
    explicit TStripLabel(QWidget* parent);

    QString FullText;
    QString Detail;
    void SetFullText(const QString& text, const QString& detail = QString());

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
};

} // namespace mapotvar
