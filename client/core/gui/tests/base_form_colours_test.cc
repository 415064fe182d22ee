// The base form's colour steps over the real iris window after its application style has come: every caption
// without a colour of its own must read on the form's colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <functional>

#include "adapters/ui/readable_colour.h"
#include "client/core/current.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/t_form_base.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/t_form_iris.h"
#include "foundation/glog.h"

namespace kd {
namespace {

using testing::ClientFixture;

// What is painted behind a widget: the window colour of the nearest widget that fills its background.
QColor BackgroundOf(const QWidget& widget) {
  const QWidget* filled = &widget;
  while (!filled->autoFillBackground() && !filled->isWindow()) filled = filled->parentWidget();
  return filled->palette().color(QPalette::Window);
}

// Runs the event loop until `done` holds or 20 seconds have passed; says whether it holds.
bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class BaseFormColoursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.factory.make_real = [](FormId id, const FormArgs& args) -> std::unique_ptr<ClientForm> {
      if (id != FormId::kFormIris) return nullptr;
      return std::make_unique<TFormIris>(
          nullptr, IrisSettingsPage::Services{
                       args.current->settings.get(), args.current->lenses.get(), args.current->language.get(), {}});
    };
    log_ = std::make_unique<GLog>(client_.root.DataFolder() / "kdlog.dat");
    info_ = std::make_unique<KDCreateInfo>(&record_, log_.get(), 1, client_.Environment());
    info_->Initialize();
    ASSERT_NE(FormIris, nullptr);
  }
  void TearDown() override {
    info_.reset();
    log_.reset();
    qApp->setStyleSheet({});
  }

  void Post(const std::string& name, const std::string& colour) {
    Event event(name, 5);
    event.Set("color", colour);
    info_->GetCurrent()->guiQueue.Push(event);
  }

  ClientFixture client_;
  FatalErrorInfo record_;
  std::unique_ptr<GLog> log_;
  std::unique_ptr<KDCreateInfo> info_;
};

TEST_F(BaseFormColoursTest, IrisCaptionsReadOnTheFormsColourAfterTheApplicationStyle) {
  TFormBase& base = *info_->Base();
  base.FinishStart();
  // The base form gives the application its style a few seconds after it is made.
  ASSERT_TRUE(WaitUntil([] { return !qApp->styleSheet().isEmpty(); }));
  constexpr int kNavy = 0x400000;  // TColor: blue in the high byte
  constexpr int kOlive = 0x008080;
  Post("kdm_color_updated", std::to_string(kNavy));
  Post("kdm_color_font_updated", std::to_string(kOlive));
  base.Tick();
  FormIris->ensurePolished();

  ASSERT_EQ(BackgroundOf(*FormIris->Control("Label5")), ColorFromTColor(kNavy));
  for (const char* caption : {"Label5", "GroupBox1", "IrisOnOffBox", "ReposBox", "LensBox", "Label8", "IrisStatusLabel",
                              "ExitPanel", "SavePanel"}) {
    const QWidget& widget = *FormIris->Control(caption);
    const QColor text = widget.palette().color(widget.foregroundRole());
    // Olive reads on navy only just: the captions take the nearest colour that reads with a margin.
    EXPECT_EQ(text, ReadableOn(BackgroundOf(widget), ColorFromTColor(kOlive))) << caption << " takes the font colour";
    EXPECT_GE(Contrast(text, BackgroundOf(widget)), kReadableContrast)
        << caption << ": " << text.name().toStdString() << " on " << BackgroundOf(widget).name().toStdString();
  }
  // The message line keeps its own red.
  const QWidget& message = *FormIris->Control("ErrLabel");
  EXPECT_EQ(message.palette().color(message.foregroundRole()), QColor(Qt::red));
}

}  // namespace
}  // namespace kd
