// Runs every registered window test class; fails when any of them fails.
// Test function names on the command line go to the classes that have them
// (a class with none of the named functions is skipped).
#include "UiTests.h"

#include <QApplication>
#include <QMetaMethod>
#include <QTest>

#include <vector>

namespace {
std::vector<TUiTestFactory>& Factories() {
    static std::vector<TUiTestFactory> factories;
    return factories;
}

// Options of Qt Test that take the next argument as their value.
bool TakesValue(const QByteArray& option) {
    static const QByteArrayList options = {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay",
                                           "-iterations", "-median", "-minimumvalue", "-minimumtotal", "-callgrind"};
    return options.contains(option);
}

bool HasTestFunction(const QObject& test, const QByteArray& name) {
    const qsizetype colon = name.indexOf(':');  // "name:data tag"
    const QByteArray function = colon < 0 ? name : name.left(colon);
    const QMetaObject* meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).name() == function) return true;
    return false;
}
}  // namespace

bool RegisterUiTest(TUiTestFactory factory) {
    Factories().push_back(std::move(factory));
    return true;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QByteArrayList options, names;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith('-')) {
            options << arg;
            if (TakesValue(arg) && i + 1 < argc) options << QByteArray(argv[++i]);
        } else {
            names << arg;
        }
    }
    int failures = 0;
    for (const TUiTestFactory& make : Factories()) {
        const std::unique_ptr<QObject> test = make();
        QByteArrayList args = {QByteArray(argv[0])};
        args << options;
        bool named = names.isEmpty();
        for (const QByteArray& name : names)
            if (HasTestFunction(*test, name)) {
                args << name;
                named = true;
            }
        if (!named) continue;
        std::vector<char*> pointers;
        for (QByteArray& a : args) pointers.push_back(a.data());
        failures += QTest::qExec(test.get(), static_cast<int>(pointers.size()), pointers.data());
    }
    return failures == 0 ? 0 : 1;
}
