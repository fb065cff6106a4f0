// The preview of a two-colour picture held as its mask: the views it draws
// reduced are those of the halvings, without keeping the first of them.

#include <QtTest>

#include "picture/Picture.h"
#include "ui/PreviewImage.h"

using namespace mapotvar;

class PreviewTest : public QObject {
    Q_OBJECT

private:
    // Compares through pixel(), which returns resolved colours, so two levels match when their
    // sizes agree and every pixel has the same colour, even if their formats or colour tables
    // differ.
    static bool SameLevel(const QImage& a, const QImage& b)
    {
        if (a.size() != b.size())
            return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    return false;
        return true;
    }

private slots:
    // Both colour table orders are run, so the preview cannot take index 1 to mean black.
    void reducedLevelsAsHalvings_data()
    {
        QTest::addColumn<bool>("whiteFirst");
        QTest::newRow("index 0 white") << true;
        QTest::newRow("index 0 black") << false;
    }

    void reducedLevelsAsHalvings()
    {
        QFETCH(bool, whiteFirst);
        // Odd sides, not multiples of 4 or 8, and thin asymmetric marks.
        QImage image(1003, 997, QImage::Format_Mono);
        // The same marks are drawn in both rows: XOR with 1 flips the index whenever the table
        // puts black at index 0.
        image.setColorTable(whiteFirst ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)} : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, (((x * 7 + y * 3) % 113 == 0 || x == 1002 || y == 996) ? 1 : 0) ^ (whiteFirst ? 0 : 1));
        TPreviewImage preview(nullptr);
        preview.SetPicture(TPicture(image));
        // Each level is built by halving the one before, so level 3 is the second level halved
        // again and not a single quartering of the picture.
        const QImage once = HalvedDarkest(preview.Picture->Image);
        const QImage twice = HalvedDarkest(once);
        QVERIFY(SameLevel(preview.Reduced(2), twice));
        QVERIFY(SameLevel(preview.Reduced(3), HalvedDarkest(twice)));
        QCOMPARE(preview.LevelSize(1), once.size());
        // The areas cover the origin, a piece in the middle, the far corner where the edge lines
        // end up, and a strip one pixel high.
        for (const QRect area : {QRect(0, 0, 502, 499), QRect(3, 5, 17, 9), QRect(493, 490, 9, 9), QRect(250, 0, 252, 1)})
            QVERIFY2(SameLevel(preview.Piece(1, area), once.copy(area)), qPrintable(QString::number(area.x())));
        // Level 1 is never stored, so it is only reached through Piece and LevelSize.
        QVERIFY(preview.Reduced(1).isNull()); // never kept
    }
};

QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
