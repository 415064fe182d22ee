/*
 * Shows one camera's stream settings as a form, stores them through page_ and tries them out with
 * a probe. ShowCamera fills the fields; Test and Save first send both addresses through
 * AddressEntered, which may rewrite the fields, and only then read them with Fields. A running
 * test lives in probe_, and its outcome returns through the event queue with the number it was
 * started under. StopTest and each new test raise test_number_, so ShowOutcome can tell a late
 * outcome from the current one.
 */
#include "client/forms/standard_camera_box.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kd {

namespace {

QLineEdit* StandardBoxEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(static_cast<int>(kMaxAddressBytes));
  return edit;
}

}  // namespace

StandardCameraBox::StandardCameraBox(QWidget* parent, KDSetup& settings, AdminCheck admin,
                                     std::chrono::milliseconds deadline)
    : QGroupBox(parent), page_(settings, std::move(admin)), deadline_(deadline) {
  setObjectName("StandardCameraBox");
  setTitle("Standard camera (RTSP)");
  auto* form = new QFormLayout(this);
  form->setContentsMargins(4, 4, 4, 4);
  url_ = StandardBoxEdit(this, "StandardUrlEdit");
  url_->setPlaceholderText("rtsp://host[:port]/path");
  user_ = StandardBoxEdit(this, "StandardUserEdit");
  password_ = StandardBoxEdit(this, "StandardPasswordEdit");
  password_->setEchoMode(QLineEdit::Password);
  sub_url_ = StandardBoxEdit(this, "StandardSubUrlEdit");
  sub_url_->setPlaceholderText("none");
  transport_ = new QComboBox(this);
  transport_->setObjectName("StandardTransportBox");
  transport_->addItems({"tcp", "udp"});
  form->addRow("Stream address", url_);
  form->addRow("User", user_);
  form->addRow("Password", password_);
  form->addRow("Sub-stream address", sub_url_);
  form->addRow("Transport", transport_);
  auto* buttons = new QHBoxLayout();
  test_ = new QPushButton("Test", this);
  test_->setObjectName("StandardTestButton");
  save_ = new QPushButton("Save", this);
  save_->setObjectName("StandardSaveButton");
  buttons->addWidget(test_);
  buttons->addWidget(save_);
  form->addRow(buttons);
  message_ = new QLabel(this);
  message_->setObjectName("StandardMessage");
  message_->setWordWrap(true);
  // Messages repeat parts of typed addresses, which must not be read as rich text.
  message_->setTextFormat(Qt::PlainText);
  form->addRow(message_);
  connect(url_, &QLineEdit::editingFinished, this, [this] { AddressEntered(url_, false); });
  connect(sub_url_, &QLineEdit::editingFinished, this, [this] { AddressEntered(sub_url_, false); });
  connect(test_, &QPushButton::clicked, this, [this] { Test(); });
  connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  // Grey until ShowCamera gets a camera above 0, so Save cannot be clicked while camera_ is still
  // 0.
  setEnabled(false);
}

StandardCameraBox::~StandardCameraBox() { StopTest(); }

void StandardCameraBox::ShowCamera(int camera) {
  // Showing the same camera again keeps what the operator has typed and lets a running test go on.
  // 0 passes through, so the fields are emptied again.
  if (camera == camera_ && camera != 0) return;
  StopTest();
  camera_ = camera;
  // Cleared before the address checks below, so that a refusal of a stored address stays on view.
  Say({});
  const StandardCameraFields fields = camera > 0 ? page_.Load(camera) : StandardCameraFields{};
  url_->setText(QString::fromStdString(fields.url));
  user_->setText(QString::fromStdString(fields.user));
  password_->setText(QString::fromStdString(fields.password));
  sub_url_->setText(QString::fromStdString(fields.substream_url));
  transport_->setCurrentIndex(fields.udp ? 1 : 0);
  // A stored address with a user and password inside shows without them.
  AddressEntered(url_, false);
  // The main address goes first: the user and password in it fill empty fields, and those in the
  // sub-stream address then find them taken.
  AddressEntered(sub_url_, false);
  setEnabled(camera > 0);
}

bool StandardCameraBox::AddressEntered(QLineEdit* edit, bool required) {
  const std::string text = edit->text().trimmed().toStdString();
  if (const std::string why = StandardCameraPage::AddressRefusal(text, required); !why.empty()) {
    Say("Refused: " + QString::fromStdString(why));
    return false;
  }
  if (text.empty()) return true;
  // Dereferenced unchecked: this relies on AddressRefusal having turned down whatever does not
  // parse.
  const std::optional<RtspAddress> address = ParseRtspAddress(text);
  if (!address->user.empty() || !address->password.empty()) {
    // Its own fields win over what an address holds, as in the settings file.
    if (user_->text().isEmpty()) user_->setText(QString::fromStdString(address->user));
    if (password_->text().isEmpty()) password_->setText(QString::fromStdString(address->password));
  }
  // setText does not raise editingFinished, so this rewriting does not call the method again.
  edit->setText(QString::fromStdString(address->Printable()));
  return true;
}

// The addresses are trimmed; the user and password go out exactly as typed, since a space may
// belong to them.
StandardCameraFields StandardCameraBox::Fields() const {
  StandardCameraFields fields;
  fields.url = url_->text().trimmed().toStdString();
  fields.substream_url = sub_url_->text().trimmed().toStdString();
  fields.user = user_->text().toStdString();
  fields.password = password_->text().toStdString();
  fields.udp = transport_->currentIndex() == 1;
  return fields;
}

QString StandardCameraBox::Message() const { return message_->text(); }

void StandardCameraBox::Say(const QString& text) { message_->setText(text); }

void StandardCameraBox::Localize(const std::function<QString(const QString&)>& translate) {
  setTitle(translate("Standard camera (RTSP)"));
  auto* form = static_cast<QFormLayout*>(layout());
  const std::pair<QWidget*, const char*> rows[] = {{url_, "Stream address"},
                                                   {user_, "User"},
                                                   {password_, "Password"},
                                                   {sub_url_, "Sub-stream address"},
                                                   {transport_, "Transport"}};
  for (const auto& [field, caption] : rows) {
    // addRow made these labels itself, so each is found through its field. Translating the English
    // caption, not the text on show, lets the language change repeatedly.
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(field))) label->setText(translate(caption));
  }
  test_->setText(translate("Test"));
  save_->setText(translate("Save"));
}

void StandardCameraBox::Test() {
  // Only a test insists on a main address; Save passes false for both.
  if (!AddressEntered(url_, true) || !AddressEntered(sub_url_, false)) return;
  const StandardCameraFields fields = Fields();
  std::string why;
  const std::optional<StandardSource> source = MakeStandardSource(fields.url, fields.substream_url, fields.user,
                                                                  fields.password, fields.udp ? "udp" : "tcp", &why);
  if (!source) {
    Say("Refused: " + QString::fromStdString(why));
    return;
  }
  // Must come before the button is disabled and the number taken, as it enables the one and raises
  // the other. From 4, StopTest makes 5 and this test gets 6, so a queued outcome numbered 4 is
  // dropped.
  StopTest();
  Say("Testing " + QString::fromStdString(source->main.Printable()) + " ...");
  test_->setEnabled(false);
  // The outcome comes back as a queued call: none reaches a box that is gone.
  const unsigned number = ++test_number_;
  probe_ = std::make_unique<StandardCameraProbe>(
      *source, deadline_, [this, number](const StandardCameraProbeOutcome& outcome) {
        QMetaObject::invokeMethod(
            this, [this, number, outcome] { ShowOutcome(number, outcome); }, Qt::QueuedConnection);
      });
}

void StandardCameraBox::ShowOutcome(unsigned number, const StandardCameraProbeOutcome& outcome) {
  if (number != test_number_ || !probe_) return;
  // Released here, from the event loop, and not inside the probe's own callback, which would
  // destroy the probe while it is still calling.
  probe_.reset();
  test_->setEnabled(true);
  Say(QString::fromStdString(StandardCameraProbeText(outcome)));
}

void StandardCameraBox::StopTest() {
  ++test_number_;
  if (!probe_) return;
  probe_.reset();
  test_->setEnabled(true);
}

void StandardCameraBox::Save() {
  // A refused address may still stand in its field when Save is clicked; nothing is written then.
  if (!AddressEntered(url_, false) || !AddressEntered(sub_url_, false)) return;
  const std::string why = page_.Save(camera_, Fields());
  Say(why.empty() ? QString("Saved") : "Not saved: " + QString::fromStdString(why));
}

}  // namespace kd
