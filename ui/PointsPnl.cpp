/*
 * Builds the control points panel and fills its table from a point set and an optional fit, with
 * each point's status worked out by StatusOf. Fill writes one row per set index and keeps that
 * index in the Name cell's UserRole, so RowOf and SelectedPoints can find points again after the
 * rows are sorted. Number cells keep their value for sorting. Sorting follows the header's
 * indicator through SortSectionChanged, and Fill sorts again by that indicator after each refill.
 * ShowSettings and Fill block signals while they work, so that nothing they set is taken for a
 * user's edit.
 */
#include "ui/PointsPnl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "geometry/FixedText.h"

namespace mapotvar {

namespace {

// A cell that sorts by the number it shows (kept in UserRole), not by its text;
// cells without a number sort below every number.
class TNumberItem : public QTableWidgetItem {
public:
    // UserRole is set only when a value is given; an empty optional leaves it invalid, and
    // operator< reads invalid as "no number".
    TNumberItem(const QString& text, std::optional<double> value) : QTableWidgetItem(text)
    {
        if (value)
            setData(Qt::UserRole, *value);
    }
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant a = data(Qt::UserRole), b = other.data(Qt::UserRole);
        // When either side has no number, the cell without one is the lesser: a missing against
        // 2.5 gives true, 2.5 against a missing gives false, and two missing give false both ways,
        // so they count as equal.
        if (!a.isValid() || !b.isValid())
            return !a.isValid() && b.isValid();
        return a.toDouble() < b.toDouble();
    }
};

QString Number(double value, int decimals)
{
    // NaN and infinities show as "-" with no decimals.
    return std::isfinite(value) ? QString::fromStdString(FixedText(value, decimals)) : QStringLiteral("-");
}

QString KindCaption(const TControlPoint& point)
{
    // Any A, B or C role shows as a project point, whatever its kind. A kind outside the switch
    // gives an empty caption.
    if (point.Role != TAbcRole::None)
        return QStringLiteral("projekt");
    switch (point.Kind) {
    case TPointKind::Clicked: return QStringLiteral("kliknutý");
    case TPointKind::Typed: return QStringLiteral("zadaný");
    case TPointKind::Found: return QStringLiteral("nalezený");
    }
    return {};
}

// Arrow magnifications offered; the preview draws v times the factor.
constexpr int ArrowFactors[] = {10, 100, 1000};

} // namespace

// Disabled is checked before Rejected, so a point the user switched off reads "vypnut" even when
// the fit lists its set index as rejected. Without a fit, every enabled point is Used.
TPointStatus StatusOf(const TControlPoint& userPoint, int setIndex, const TFittedControl* fitted)
{
    if (!userPoint.Enabled)
        return TPointStatus::Disabled;
    if (fitted && std::find(fitted->Rejected.begin(), fitted->Rejected.end(), setIndex) != fitted->Rejected.end())
        return TPointStatus::Rejected;
    return TPointStatus::Used;
}

TPointsPnl::TPointsPnl(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    auto* settings = new QGridLayout;
    settings->addWidget(new QLabel(QStringLiteral("Transformace:"), this), 0, 0);
    // The items are in TTransformKind's order, because ShowSettings picks the item by casting the
    // kind to an index.
    TransformBox = new QComboBox(this);
    TransformBox->addItems({QStringLiteral("tři body A, B, C"), QStringLiteral("afinní (vyrovnání)"),
                            QStringLiteral("po trojúhelnících")});
    settings->addWidget(TransformBox, 0, 1);
    RejectBox = new QCheckBox(QStringLiteral("Vyřazovat odlehlé body nad"), this);
    settings->addWidget(RejectBox, 0, 2);
    // K runs from 1 to 10 in steps of 0.5 and starts at 3.
    RejectK = new QDoubleSpinBox(this);
    RejectK->setRange(1, 10);
    RejectK->setSingleStep(0.5);
    RejectK->setDecimals(1);
    RejectK->setValue(3);
    RejectK->setSuffix(QStringLiteral(" × mxy"));
    settings->addWidget(RejectK, 0, 3);
    settings->addWidget(new QLabel(QStringLiteral("Šipky oprav:"), this), 1, 0);
    ArrowBox = new QComboBox(this);
    for (const int factor : ArrowFactors)
        ArrowBox->addItem(QStringLiteral("×%1").arg(factor), factor);
    ArrowBox->setCurrentIndex(1);
    settings->addWidget(ArrowBox, 1, 1);
    MeshBox = new QCheckBox(QStringLiteral("Zobrazit síť trojúhelníků"), this);
    settings->addWidget(MeshBox, 1, 2, 1, 2);
    settings->setColumnStretch(4, 1);
    column->addLayout(settings);

    ProblemLbl = new QLabel(this);
    ProblemLbl->setStyleSheet(QStringLiteral("color: #b00000;"));
    ProblemLbl->setWordWrap(true);
    ProblemLbl->hide();
    column->addWidget(ProblemLbl);

    Table = new QTableWidget(0, ColumnCount, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("Bod"), QStringLiteral("Druh"), QStringLiteral("x [px]"), QStringLiteral("y [px]"),
                                      QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("vx [px]"), QStringLiteral("vy [px]"),
                                      QStringLiteral("|v| [px]"), QStringLiteral("|v| [m]"), QStringLiteral("Stav"),
                                      QStringLiteral("Zapnut")});
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6); // many points in little height
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // The panel sorts itself, so that it chooses the order of a first click.
    Table->horizontalHeader()->setSectionsClickable(true);
    Table->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 means no sort at first, and Fill skips sorting while the section is below 0.
    Table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every sort goes through SortSectionChanged, which gets the new section and reads the order
    // from the header.
    connect(Table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder) {
        SortSectionChanged(section);
    });
    column->addWidget(Table, 1);

    auto* buttons = new QHBoxLayout;
    NewBtn = new QPushButton(QStringLiteral("Nový bod"), this);
    DeleteBtn = new QPushButton(QStringLiteral("Smazat"), this);
    ImportBtn = new QPushButton(QStringLiteral("Načíst .points"), this);
    ExportBtn = new QPushButton(QStringLiteral("Uložit .points"), this);
    GcpBtn = new QPushButton(QStringLiteral("Uložit GDAL -gcp"), this);
    FindBtn = new QPushButton(QStringLiteral("Najít kříže"), this);
    FindBtn->setToolTip(QStringLiteral("Najde kříže souřadnicové sítě na listu a přidá je mezi body"));
    for (QPushButton* button : {NewBtn, DeleteBtn, ImportBtn, ExportBtn, GcpBtn, FindBtn})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// The first click on a residual's column puts the worst point on top.
void TPointsPnl::SortSectionChanged(int column)
{
    QHeaderView* header = Table->horizontalHeader();
    const bool residual = column == Vx || column == Vy || column == AbsPx || column == AbsM;
    // The indicator is forced to descending only when a residual column differs from the last one
    // sorted. The blocker stops this change from calling SortSectionChanged again. Example: going
    // from Name to AbsPx sorts AbsPx descending, and a second click on AbsPx keeps whatever order
    // the header toggled to.
    if (residual && column != LastSortColumn) {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(column, Qt::DescendingOrder);
    }
    LastSortColumn = column;
    // A section of -1 can arrive here and is not sorted.
    if (column >= 0 && column < ColumnCount)
        Table->sortItems(column, header->sortIndicatorOrder());
}

void TPointsPnl::ShowSettings(const TControlSettings& settings, bool running, bool finding)
{
    // The blockers release when this method returns, so the changes below emit nothing.
    const QSignalBlocker a(TransformBox), b(RejectBox), c(RejectK);
    TransformBox->setCurrentIndex(static_cast<int>(settings.Transform));
    RejectBox->setChecked(settings.RejectK.has_value());
    if (settings.RejectK)
        RejectK->setValue(*settings.RejectK);
    RejectK->setEnabled(settings.RejectK.has_value());
    // While a run goes on these controls are off. The export buttons, ArrowBox and MeshBox stay
    // usable.
    for (QWidget* control : std::initializer_list<QWidget*>{TransformBox, RejectBox, NewBtn, DeleteBtn, ImportBtn})
        control->setEnabled(!running);
    Table->setEnabled(!running);
    // During a search for crosses, FindBtn stays enabled so that it can stop the search.
    FindBtn->setEnabled(!running || finding);
    FindBtn->setText(finding ? QStringLiteral("Zastavit") : QStringLiteral("Najít kříže"));
}

void TPointsPnl::Fill(const TControlPointSet& set, const TFittedControl* fitted, const QString& problem)
{
    Filling = true;
    // The window takes cell changes queued: a refill must announce none.
    const QSignalBlocker quiet(Table);
    // Sorting is not enabled on the table, so setItem never moves a row: row k holds set index k
    // until the sort at the end.
    Table->setRowCount(static_cast<int>(set.Points.size()));
    for (int k = 0; k < static_cast<int>(set.Points.size()); ++k) {
        const TControlPoint& point = set.Points[static_cast<std::size_t>(k)];
        const auto cell = [&](int column, QTableWidgetItem* item, bool editable = false) {
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | (editable ? Qt::ItemIsEditable : Qt::NoItemFlags));
            Table->setItem(k, column, item);
        };
        auto* name = new QTableWidgetItem(QString::fromStdString(PointLabel(point)));
        // The set index is the key that RowOf and SelectedPoints read, since sorting moves the
        // rows.
        name->setData(Qt::UserRole, k);
        cell(Name, name);
        cell(Kind, new QTableWidgetItem(KindCaption(point)));
        cell(PictureX, new TNumberItem(Number(point.Picture.X, 3), point.Picture.X));
        cell(PictureY, new TNumberItem(Number(point.Picture.Y, 3), point.Picture.Y));
        // Only the grid coordinates can be edited; picture coordinates, residuals and status are
        // read-only.
        cell(GridX, new TNumberItem(Number(point.Grid.X, 3), point.Grid.X), true);
        cell(GridY, new TNumberItem(Number(point.Grid.Y, 3), point.Grid.Y), true);
        // The fit's Points are read by the same index as set.Points, so the fit must list its
        // residuals in set order.
        const TPointResidual* v = fitted && fitted->Fit ? &fitted->Fit->Points[static_cast<std::size_t>(k)] : nullptr;
        const auto figure = [&](int column, std::optional<double> value) {
            // Without a fit the residual cells get no number, so they sort below every residual.
            cell(column, value ? new TNumberItem(Number(*value, 3), *value) : new TNumberItem(QString(), std::nullopt));
            Table->item(k, column)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        };
        figure(Vx, v ? std::optional(v->VPx.X) : std::nullopt);
        figure(Vy, v ? std::optional(v->VPx.Y) : std::nullopt);
        figure(AbsPx, v ? std::optional(v->AbsPx) : std::nullopt);
        figure(AbsM, v ? std::optional(v->AbsM) : std::nullopt);
        const TPointStatus status = StatusOf(point, k, fitted);
        auto* statusItem = new QTableWidgetItem(status == TPointStatus::Used       ? QStringLiteral("použit")
                                                : status == TPointStatus::Rejected ? QStringLiteral("odlehlý")
                                                                                   : QStringLiteral("vypnut"));
        // The status is Rejected only when fitted is not null, so the dereference is covered. The
        // reason is read from the fit's own copy of the set, while a disabled point's reason is
        // read from the user's point.
        if (status == TPointStatus::Rejected)
            statusItem->setToolTip(QString::fromStdString(fitted->Set.Points[static_cast<std::size_t>(k)].Reason));
        else if (status == TPointStatus::Disabled && !point.Reason.empty())
            statusItem->setToolTip(QString::fromStdString(point.Reason));
        cell(Status, statusItem);
        auto* enabled = new QTableWidgetItem;
        // The Enabled cell is a checkbox without text and cannot be edited as text.
        enabled->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        enabled->setCheckState(point.Enabled ? Qt::Checked : Qt::Unchecked);
        Table->setItem(k, Enabled, enabled);
    }
    // The refill is put back into the order the header shows.
    if (const int sortColumn = Table->horizontalHeader()->sortIndicatorSection(); sortColumn >= 0 && sortColumn < ColumnCount)
        Table->sortItems(sortColumn, Table->horizontalHeader()->sortIndicatorOrder());
    ProblemLbl->setText(problem);
    ProblemLbl->setVisible(!problem.isEmpty());
    Filling = false;
}

double TPointsPnl::ArrowFactor() const { return ArrowBox->currentData().toDouble(); }

int TPointsPnl::RowOf(int setIndex) const
{
    // A linear search through the rows; -1 when no row holds the set index.
    for (int row = 0; row < Table->rowCount(); ++row)
        if (const QTableWidgetItem* name = Table->item(row, Name); name && name->data(Qt::UserRole).toInt() == setIndex)
            return row;
    return -1;
}

std::vector<int> TPointsPnl::SelectedPoints() const
{
    std::vector<int> points;
    // selectedRows gives one index per selected row. The set indexes are then sorted ascending,
    // whatever order the table rows are in.
    for (const QModelIndex& index : Table->selectionModel()->selectedRows())
        if (const QTableWidgetItem* name = Table->item(index.row(), Name))
            points.push_back(name->data(Qt::UserRole).toInt());
    std::sort(points.begin(), points.end());
    return points;
}

} // namespace mapotvar
