#pragma once

#include <QWidget>
#include <vector>

#include "load/FittedControl.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace mapotvar {

// The control points panel: the transform and the outlier rejection, how the
// preview draws the residuals, and the table of every point, A, B and C
// included. It only shows and offers; the window's handlers change the points.
class TPointsPnl : public QWidget {
public:
    explicit TPointsPnl(QWidget* parent);

    // The table's columns, in order.
    enum TColumn { Name, Kind, PictureX, PictureY, GridX, GridY, Vx, Vy, AbsPx, AbsM, Status, Enabled, ColumnCount };

    QComboBox* TransformBox;   // three / affine / piecewise, in TTransformKind's order
    QCheckBox* RejectBox;      // outlier rejection on request
    QDoubleSpinBox* RejectK;   // K of "|v| > K × mxy"
    QComboBox* ArrowBox;       // the residual arrows' magnification ("×100")
    QCheckBox* MeshBox;        // the mesh's triangles on the preview
    QTableWidget* Table;
    QPushButton *NewBtn, *DeleteBtn, *ImportBtn, *ExportBtn, *GcpBtn;
    QPushButton* FindBtn;      // "Najít kříže", and "Zastavit" while they are being found
    QLabel* ProblemLbl;        // why the points give no transform of the kind chosen

    // Rows for the points of set (the user's enabled flags) with the
    // residuals and statuses of fitted, when there is one; keeps the sort.
    // Emits no edits.
    void Fill(const TControlPointSet& set, const TFittedControl* fitted, const QString& problem);
    // Shows the settings without emitting changes.
    // finding: the run is a search for crosses, which FindBtn stops.
    void ShowSettings(const TControlSettings& settings, bool running, bool finding = false);

    double ArrowFactor() const;
    // Set indexes of the selected rows, ascending.
    std::vector<int> SelectedPoints() const;
    // The row that shows a point (by set index), or -1.
    int RowOf(int setIndex) const;
    bool Filling = false; // the table is being filled: its changes are no edits

private:
    void SortSectionChanged(int column);
    int LastSortColumn = -1;
};

// The status texts of the table: "použit", "odlehlý", "vypnut".
enum class TPointStatus { Used, Rejected, Disabled };
TPointStatus StatusOf(const TControlPoint& userPoint, int setIndex, const TFittedControl* fitted);

} // namespace mapotvar
