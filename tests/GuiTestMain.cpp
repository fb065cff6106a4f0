#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// Text in metafiles needs the font system, which needs a GUI application.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
