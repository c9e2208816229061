// The window test classes of this folder run in one program: each file
// registers its class, and the program's main runs them in turn.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

using TUiTestFactory = std::function<std::unique_ptr<QObject>()>;
// Adds a test class to the program; returns true so that it can initialise a static.
bool RegisterUiTest(TUiTestFactory factory);

#define CORVANEL_UI_TEST(Class) \
    static const bool Class##Registered = RegisterUiTest([] { return std::unique_ptr<QObject>(new Class); });
