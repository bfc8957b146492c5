#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>
#include <memory>

namespace {

// The application object lives from before the first test to after the last; destroying it
// at exit, after Qt's own globals, would crash.
class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    zApplication = std::make_unique<QApplication>(zArgc, zArgv);
  }
  void TearDown() override { zApplication.reset(); }

 private:
  int zArgc = 1;
  char zName[14] = "manager_tests";
  char* zArgv[2] = {zName, nullptr};
  std::unique_ptr<QApplication> zApplication;
};

// gtest owns registered environments.
[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
