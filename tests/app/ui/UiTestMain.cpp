// Runs every registered window test class; fails when any of them fails.
#include "UiTests.h"

#include <QApplication>
#include <QTest>

#include <vector>

namespace {
std::vector<TUiTestFactory>& Factories() {
    static std::vector<TUiTestFactory> factories;
    return factories;
}
}  // namespace

bool RegisterUiTest(TUiTestFactory factory) {
    Factories().push_back(std::move(factory));
    return true;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    int failures = 0;
    for (const TUiTestFactory& make : Factories()) {
        const std::unique_ptr<QObject> test = make();
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
