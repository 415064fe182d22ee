/*
 * Runs a settings window of four pages: user accounts, the remote viewing servers, archive drives
 * with the photo folder, and advanced options. The selected tree node picks a record in
 * control_items_ that holds a loader, an applier and a panel; ShowPage runs the loader, and the OK
 * and Apply buttons run the applier of the current page. Loaders copy settings into the view,
 * appliers check the view's contents and put them back into the settings, and ApplyCurrentPage
 * then writes the settings file. The account buttons, the drive filter and the language box act at
 * once instead of waiting for Apply. Refusals are thrown as exceptions, which Reported turns into
 * entries of one message queue.
 */
#include "client/forms/general/general_settings_pages.h"

#include <linux/limits.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <tuple>
#include <utility>

#include "client/core/kd_event_queue.h"
#include "client/core/program_registry_key.h"
#include "client/core/server_table.h"
#include "client/core/window_helpers.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/kdexception.h"
#include "foundation/registry.h"
#include "localisation/kd_language.h"
#include "localisation/language.h"
#include "platform/drives/drive_table.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

using Control = GeneralSettingsPages::Control;
using MessageKind = GeneralSettingsPages::MessageKind;
using Page = GeneralSettingsPages::Page;

constexpr signed char kEventPriority = 5;
// The modes under which the server table is asked for its two servers.
constexpr int kHttp = 0;
constexpr int kHttps = 1;
constexpr char kAutoStartValue[] = "Startup";

// The position here is also the item index in the size box: FormCreate numbers the sizes in this
// order, so 2560x1600 is item 1. LoadAdvancedPage and ApplyDirectDraw convert between size and
// item through that numbering.
constexpr std::array<GeneralSettingsPages::Size, 5> kDirectXSizes{
    {{2592, 1944}, {2560, 1600}, {2048, 1536}, {1920, 1200}, {1600, 1200}}};
// Localize writes entry i to tree node i, so the order must match the keys in BuildControlItems:
// "Save to" is node 2 and opens Page::kSaveTo.
constexpr std::array<const char16_t*, 4> kNodes{u"Access control", u"Remote Viewing", u"Save to", u"Advanced"};
// A stored permission is the item index plus one, so Administrator is 1, Viewer 2 and Only Live 3.
// Reordering these texts would relabel the accounts already stored.
constexpr std::array<const char16_t*, 3> kPermissions{u"Administrator", u"Viewer", u"Only Live"};

// The captions that Localize translates keyed by their control, with their English texts.
struct KeyedCaption {
  // The control also serves as the index into caption_keys_, see CaptionKeyed.
  Control control;
  const char16_t* text;
};
constexpr KeyedCaption kKeyedCaptions[] = {
    {Control::kBoxMessages, u"Messages"},
    {Control::kLabel1, u"Name"},
    {Control::kLabel2, u"Password"},
    {Control::kLabel3, u"Confirm"},
    {Control::kLabel4, u"Port"},
    {Control::kLabel5, u"SSL Port"},
    {Control::kLabel6, u"Camera"},
    {Control::kLabel7, u"Hard Drive"},
    {Control::kLabel8, u"Photo folder"},
    {Control::kLabel9, u"Authentication"},
    {Control::kLabel10, u"Archive folder"},
    {Control::kTntLabel2, u"DirectX size"},
    {Control::kBitBtn1, u"Add"},
    {Control::kBitBtn2, u"Change"},
    {Control::kBitBtn3, u"Remove"},
    {Control::kButtonOk, u"Ok"},
    {Control::kButtonApply, u"Apply"},
    {Control::kCheckBox1, u"Allow Remote Viewing"},
    {Control::kCheckBoxDdraw, u"Use DirectX if possible"},
    {Control::kCheckBoxAutoStartup, u"Auto - Startup"},
    {Control::kCheckBoxShowMotion, u"Show motion"},
    {Control::kTntCheckBox2, u"Use double packets"},
    {Control::kTntLabel3, u"Timeout, ms"},
    {Control::kTntCheckBox3, u"Warning on disconnect"},
    {Control::kTntCheckBox4, u"Static ARP"},
    {Control::kTntCheckBox5, u"Don't update sensor window"},
    {Control::kTntCheckBox6, u"Show all drives"},
    {Control::kTntCheckBox7, u"Show Mode"},
};

std::u16string Wide(std::string_view text) { return ToWideChar(text); }
std::string Flag(bool on) { return on ? "1" : "0"; }

// Names as the store compares them: ASCII letters without case.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  // Adding 32 maps 'A' (65) to 'a' (97); other characters compare by their code unit. "Bob" and
  // "bob" are therefore equivalent, neither being less, and the sorting and the insertion of user
  // names must both use this same order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return lower(x) < lower(y);
  });
}

std::string JoinDriveLetters(const std::vector<char>& letters) {
  std::string joined;
  for (char letter : letters) {
    if (!joined.empty()) joined += ',';
    joined += letter;
  }
  return joined;
}

std::string Upper(std::string text) {
  // The cast matters for bytes above 127, which may be negative as char: std::toupper is undefined
  // for negative values other than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text made up of blanks alone gives an empty string; without this return, substr would throw on
  // the npos position.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

void Post(const std::string& name) { PostEvent(Event(name, kEventPriority)); }

// A line and its box show at most this many characters; the rest of a longer text is cut.
constexpr std::size_t kReportLimit = 200;
// The loaders' network time-out, in milliseconds.
constexpr std::int32_t kMinTimeout = 1;
constexpr std::int32_t kMaxTimeout = 60000;

// A folder the system can name: no control character, and within its path and file-name lengths.
void CheckPhotoFolder(const std::string& folder) {
  // The test runs on 16-bit units, not on bytes: in UTF-8 an ordinary letter such as À contains
  // the byte 0x80, which would be mistaken for a control character.
  for (const char16_t c : ToWideChar(folder)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) throw EKDException("Photo folder must not hold control characters.");
  }
  // PATH_MAX counts the terminating null, hence the strict comparison; NAME_MAX does not, so a
  // name of exactly that many bytes passes.
  bool fits = folder.size() < PATH_MAX;
  for (std::size_t start = 0; fits && start <= folder.size();) {
    // The last name has no slash after it, so npos is brought down to the size. For "/a/bc" the
    // names measured are 0, 1 and 2 bytes long, then start becomes 6 and the loop ends. An empty
    // folder passes.
    const std::size_t end = std::min(folder.find('/', start), folder.size());
    fits = end - start <= NAME_MAX;
    start = end + 1;
  }
  if (!fits) throw EKDException("Photo folder path is too long.");
}

// The boxes that took a password are emptied whatever the action made of it.
class PasswordBoxesEmptied {
 public:
  explicit PasswordBoxesEmptied(GeneralSettingsPages::View& view) : view_(view) {}
  // Both click handlers create this object before their rights check, so the boxes are emptied on
  // a refusal and on an exception as well as on success.
  ~PasswordBoxesEmptied() {
    view_.SetText(Control::kEdit2, u"");
    view_.SetText(Control::kEdit3, u"");
  }
  PasswordBoxesEmptied(const PasswordBoxesEmptied&) = delete;
  PasswordBoxesEmptied& operator=(const PasswordBoxesEmptied&) = delete;

 private:
  GeneralSettingsPages::View& view_;
};

// Counts by level alone, so an administrator with a damaged password text is included;
// CanLogInAsAdministrator makes the stricter test.
long CountAdministrators(const std::set<AuthInfo>& users) {
  return std::count_if(users.begin(), users.end(), [](const AuthInfo& user) { return user.permission == 1; });
}

// An administrator whose stored text some password can match.
bool CanLogInAsAdministrator(const AuthInfo& user) {
  // A text that is not in scrypt form counts as matchable as long as it is not empty; one in
  // scrypt form must also parse.
  return user.permission == 1 && !user.password.empty() &&
         (!IsScryptText(user.password) || ParseScryptText(user.password).has_value());
}

// Taking `stored`'s administrator rights away while damaged accounts, or damaged password texts, leave no
// other account that can log in with them would lock everybody out; only emptying the store lets everybody
// in again. Readable accounts of lower levels alone get the page's own refusals.
void RefuseLockOut(const AuthInfo& stored, const std::set<AuthInfo>& users, int account_keys) {
  // Nothing is lost if the account cannot log in as an administrator anyway, and a sole account
  // may go because that empties the store.
  if (!CanLogInAsAdministrator(stored) || account_keys <= 1) return;
  // More keys than readable users means that some accounts could not be read: 3 keys with 2 users
  // gives damaged. With 2 keys and 2 sound users, an administrator and a viewer, it stays false
  // and the caller's own check refuses instead.
  bool damaged = account_keys > static_cast<int>(users.size());
  for (const AuthInfo& user : users) {
    if (user.name == stored.name) continue;
    if (CanLogInAsAdministrator(user)) return;
    // An administrator who gets this far failed the login test above, so the password text is
    // damaged.
    damaged = damaged || user.permission == 1;
  }
  if (damaged) {
    throw EKDException(
        "This is the last account that can log in with Administrator rights; the other accounts are damaged or "
        "have fewer rights.");
  }
}

}  // namespace

// The five pointers in parts are dereferenced without a check and must not be null. FormCreate
// runs from here, so the view, the settings and the user store must already be usable.
GeneralSettingsPages::GeneralSettingsPages(ServerTable& servers, KDUsers& users, KdLanguage& language,
                                           KDSetup& settings, Parts parts)
    : view_(*parts.view),
      servers_(servers),
      users_(users),
      language_(language),
      settings_(settings),
      dialogs_(*parts.dialogs),
      drives_(*parts.drives),
      registry_(*parts.registry),
      direct_draw_(*parts.directDraw),
      language_items_(std::move(parts.languageItems)),
      is_administrator_(std::move(parts.isAdministrator)) {
  FormCreate();
}

// The translations keyed by this object's records go with it.
GeneralSettingsPages::~GeneralSettingsPages() {
  // The keys are made from the addresses of these records. A later object may be given the same
  // addresses and would otherwise meet translations left by this one.
  for (const char& record : caption_keys_) language_.Forget(KdLanguage::KeyOf(&record));
}

// ---- The window --------------------------------------------------------------------------------------------

void GeneralSettingsPages::FormCreate() {
  std::vector<std::u16string> sizes;
  for (const Size& size : kDirectXSizes) {
    directx_sizes_[size] = static_cast<int>(sizes.size());
    sizes.push_back(Wide(std::to_string(size.width) + "x" + std::to_string(size.height)));
  }
  view_.SetItems(Control::kComboBoxDirectXSize, sizes);
  view_.SetItems(Control::kBoxLang, language_items_);
  BuildControlItems();
  for (const auto& [node, item] : control_items_) view_.ShowPanel(item.panel, false);
  // "All" takes item 0, so the item index of every other entry equals its camera number.
  // ComboBox1Select and ApplySaveToPage rely on this.
  std::vector<std::u16string> cameras{language_.Translate(u"All")};
  for (int camera = 1; camera <= settings_.GetCameraCount(); ++camera) cameras.push_back(Wide(std::to_string(camera)));
  view_.SetItems(Control::kComboBox1, cameras);
  view_.SetItemIndex(Control::kComboBox1, 0);
  FillUserNames();
  photo_folder_ = settings_.GetCommon(cpPHOTO_FOLDER);
  view_.SetText(Control::kDirectoryEdit1, Wide(photo_folder_));
  // This box is filled here and not in LoadAdvancedPage, although ApplyAdvancedPage stores it, so
  // showing the advanced page again does not reset its tick.
  view_.SetChecked(Control::kTntCheckBox7, ReadInt(settings_.GetCommon(cpSHOW_MODE)) != 0);
}

// The keys are tree node numbers and must also equal the numeric value of each Page, because
// ApplyCurrentPage finds its record by casting current_page_ to int, and at() throws if there is
// none.
void GeneralSettingsPages::BuildControlItems() {
  control_items_.clear();
  control_items_[0] = {&GeneralSettingsPages::LoadAuthPage, &GeneralSettingsPages::ApplyAuthPage, Page::kAuth};
  control_items_[1] = {&GeneralSettingsPages::LoadServerPage, &GeneralSettingsPages::ApplyServerPage, Page::kServer};
  control_items_[2] = {&GeneralSettingsPages::LoadSaveToPage, &GeneralSettingsPages::ApplySaveToPage, Page::kSaveTo};
  control_items_[3] = {&GeneralSettingsPages::LoadAdvancedPage, &GeneralSettingsPages::ApplyAdvancedPage,
                       Page::kAdvanced};
}

void GeneralSettingsPages::FormShow() {
  view_.ClearMessages();
  menuClick();
}

void GeneralSettingsPages::menuClick() {
  const int node = view_.SelectedNode();
  // A negative node means that nothing is selected; whatever is on show stays.
  if (node < 0) return;
  BuildControlItems();
  ShowPage(node);
}

void GeneralSettingsPages::ShowPage(int node) {
  // Every panel is hidden first, so a node without a page, or a page that fails to load, leaves
  // none of them visible.
  for (const auto& [index, item] : control_items_) view_.ShowPanel(item.panel, false);
  view_.ClearMessages();
  const auto found = control_items_.find(node);
  if (found == control_items_.end()) return;
  current_page_ = found->second.panel;
  // A page that cannot load says why and stays hidden; the client goes on.
  bool loaded = false;
  // Reported swallows the exception and returns nothing, so the flag carries the outcome: it stays
  // false when the loader throws.
  Reported(false, [&] {
    (this->*found->second.load)();
    loaded = true;
  });
  if (loaded) view_.ShowPanel(found->second.panel, true);
}

void GeneralSettingsPages::ApplyCurrentPage() {
  view_.ClearMessages();
  if (!current_page_) return;
  const ControlItem& item = control_items_.at(static_cast<int>(*current_page_));
  bool applied = false;
  Reported(false, [&] {
    (this->*item.apply)();
    applied = true;
  });
  // What the page stored, up to a refusal too, is in the file before the operator reads the outcome.
  Reported(false, [&] {
    SaveSettings();
    // Reached only if SaveSettings returned, and written only if the applier did too. A refused
    // page or a failed save thus shows its error without an "OK" after it.
    if (applied) ReportMessage(u"OK", MessageKind::kNotice, false);
  });
}

void GeneralSettingsPages::SaveSettings() {
  if (settings_.HasUnsavedChanges()) settings_.Save();
}

void GeneralSettingsPages::ButtonOkClick() {
  if (!AdminAllowed()) return;
  ApplyCurrentPage();
  // The window stays disabled during the pause, so no further click gets in between applying and
  // hiding. The callback enables it again before hiding it, which leaves it usable the next time
  // it is shown.
  view_.SetWindowEnabled(false);
  view_.Later(ok_pause_ms_, [this] {
    view_.SetWindowEnabled(true);
    view_.HideWindow();
  });
}

void GeneralSettingsPages::ButtonApplyClick() {
  if (!AdminAllowed()) return;
  ApplyCurrentPage();
}

void GeneralSettingsPages::Localize() {
  view_.SetFontFamily(FontFamilyOf(language_.GetLang()));
  view_.SetCaption(Control::kForm, CaptionKeyed(Control::kForm, u"Miscellaneous"));
  for (const KeyedCaption& caption : kKeyedCaptions) {
    view_.SetCaption(caption.control, CaptionKeyed(caption.control, caption.text));
  }
  // These captions are looked up by their English text alone, without a record in caption_keys_.
  view_.SetCaption(Control::kTntLabel1, language_.Translate(u"Language"));
  view_.SetCaption(Control::kCheckBox2, language_.Translate(u"Real-time if folded"));
  // The items of one list share the key of their control and are told apart by the item index; the
  // menu below works the same way.
  const auto permission_key = KdLanguage::KeyOf(&caption_keys_[static_cast<int>(Control::kBoxPermission)]);
  for (std::size_t i = 0; i < kPermissions.size(); ++i) {
    view_.SetItemText(Control::kBoxPermission, static_cast<int>(i),
                      language_.Translate(permission_key, static_cast<int>(i), kPermissions[i]));
  }
  const auto menu_key = KdLanguage::KeyOf(&caption_keys_[static_cast<int>(Control::kMenu)]);
  for (std::size_t i = 0; i < kNodes.size(); ++i) {
    view_.SetItemText(Control::kMenu, static_cast<int>(i),
                      language_.Translate(menu_key, static_cast<int>(i), kNodes[i]));
  }
  view_.SetCaption(
      Control::kTntListBox1,
      language_.Translate(u"Send full resolution images to remote client if archival rate is 10 fps or more"));
}

// Each control passes a key of its own, so two controls with the same English text can still be
// translated differently. The value of the control must be a valid index into caption_keys_.
std::u16string GeneralSettingsPages::CaptionKeyed(Control control, const std::u16string& text) {
  return language_.Translate(KdLanguage::KeyOf(&caption_keys_[static_cast<int>(control)]), text);
}

std::u16string GeneralSettingsPages::Translate(const std::u16string& text) { return language_.Translate(text); }

// ---- Messages -------------------------------------------------------------------------------------------

void GeneralSettingsPages::ReportMessage(const std::string& text, MessageKind kind, bool clearFirst) {
  ReportMessage(Wide(text), kind, clearFirst);
}

void GeneralSettingsPages::ReportMessage(const std::u16string& text, MessageKind kind, bool clearFirst) {
  reports_.push_back(Report{CutWithEllipsis(text, kReportLimit), kind, clearFirst});
  // The text is written at once when no pause is running; during a pause this call does nothing
  // and the waiting callback picks the report up.
  PumpReports();
}

// A report that clears first blanks the area and writes its line after the pause; reports made meanwhile
// wait behind it, so the lines keep their order.
void GeneralSettingsPages::PumpReports() {
  // Suppose A clears first and B, made just after it, does not. A blanks the area and sets
  // pausing_, B's own call finds the flag set and returns, and the callback then writes A and
  // pumps B out.
  while (!pausing_ && !reports_.empty()) {
    if (reports_.front().clearFirst) {
      view_.ClearMessages();
      pausing_ = true;
      view_.Later(report_pause_ms_, [this] {
        pausing_ = false;
        if (reports_.empty()) return;
        // The report leaves the queue before it is written, so a call that gets back to
        // PumpReports from inside WriteReport cannot write it a second time.
        const Report report = std::move(reports_.front());
        reports_.pop_front();
        WriteReport(report);
        PumpReports();
      });
      return;
    }
    const Report report = std::move(reports_.front());
    reports_.pop_front();
    WriteReport(report);
  }
}

void GeneralSettingsPages::WriteReport(const Report& report) {
  view_.AppendMessage(report.text, report.kind);
  // Errors open a box as well, while notices stay in the message area.
  if (report.kind == MessageKind::kError) dialogs_.Warning(Translate(report.text), Translate(u"WARNING"));
}

// Runs body and turns these two exception types into error lines; any other type passes through to
// the caller. What body stored before the throw remains stored. With clear set, the line appears
// only after the pause that follows blanking the area.
template <class Body>
void GeneralSettingsPages::Reported(bool clear, Body&& body) {
  try {
    body();
  } catch (const Exception& e) {
    ReportMessage(e.Message(), MessageKind::kError, clear);
  } catch (const EGConvert& e) {
    ReportMessage(std::string(e.what()), MessageKind::kError, clear);
  }
}

bool GeneralSettingsPages::AdminAllowed() {
  // Where no callback was given, no right is asked for.
  if (!is_administrator_ || is_administrator_()) return true;
  static constexpr char kRefusal[] = "Administrator rights are needed.";
  ReportMessage(std::string(kRefusal), MessageKind::kError, true);
  PostPrintMessage(kRefusal);
  return false;
}

int GeneralSettingsPages::ReadInt(const std::string& text) { return StrToInt(text); }
int GeneralSettingsPages::ReadTruncated(const std::string& text) { return StrToTruncatedInt(text); }

// ---- Access control ----------------------------------------------------------------------------------------

void GeneralSettingsPages::LoadAuthPage() {
  UpdatePermissionBox();
  // The index and the text are reset separately, so neither a selected account nor a typed name
  // remains.
  view_.SetItemIndex(Control::kBoxNames, -1);
  view_.SetText(Control::kBoxNames, u"");
  view_.SetText(Control::kEdit2, u"");
  view_.SetText(Control::kEdit3, u"");
  // The buttons of this page store their changes themselves, so the action bar is not shown.
  ShowActionBar(false);
}

void GeneralSettingsPages::UpdatePermissionBox() {
  // With no account or just one, the level is fixed at item 0, Administrator. The first account
  // added therefore gets administrator rights, and a sole account cannot be lowered through the
  // box.
  if (users_.GetCount() > 1) {
    view_.SetEnabled(Control::kBoxPermission, true);
  } else {
    view_.SetItemIndex(Control::kBoxPermission, 0);
    view_.SetEnabled(Control::kBoxPermission, false);
  }
}

// Rebuilds the list from the store at creation and after a removal; adding an account inserts its
// name directly instead. The stable sort leaves names that differ only in case in the order of the
// store.
void GeneralSettingsPages::FillUserNames() {
  user_names_.clear();
  for (const AuthInfo& user : users_.GetUsers()) user_names_.push_back(Wide(user.name));
  std::stable_sort(user_names_.begin(), user_names_.end(), NameLess);
  view_.SetItems(Control::kBoxNames, user_names_);
}

void GeneralSettingsPages::BoxNamesSelect(const std::u16string& name) {
  Reported(true, [&] {
    const AuthInfo account = users_.GetUser(ToUtf8(name));
    // Levels start at 1 and items at 0: a Viewer, stored as 2, selects item 1.
    view_.SetItemIndex(Control::kBoxPermission, account.permission - 1);
  });
}

void GeneralSettingsPages::BitBtn1Click() {
  const PasswordBoxesEmptied emptied(view_);
  if (!AdminAllowed()) return;
  Reported(true, [&] {
    const std::u16string name = view_.Text(Control::kBoxNames);
    const AuthInfo account(ToUtf8(name), ToUtf8(view_.Text(Control::kEdit2)),
                           view_.ItemIndex(Control::kBoxPermission) + 1);
    // With nothing selected the index is -1, which became permission 0 above.
    if (account.permission < 1) throw EKDException("Permission is not selected.");
    if (view_.Text(Control::kEdit2) != view_.Text(Control::kEdit3)) {
      throw EKDException("The passwords you typed do not match. Please retype the new password in both boxes.");
    }
    // An empty password would leave an account, and so remote access, open to anyone who knows the name.
    if (account.password.empty()) throw EKDException("Password must not be empty.");
    try {
      // A normal return means that the name is taken; EKDAuth is the outcome wanted here.
      users_.GetUser(account.name);
      throw EKDException("User already exists.");
    } catch (const EKDAuth&) {
      // The name is free, or its account is unreadable and is replaced.
    }
    users_.SaveUser(account, false);
    if (std::find(user_names_.begin(), user_names_.end(), name) == user_names_.end()) {
      // upper_bound puts the name behind those equal to it apart from case, which keeps the list
      // in NameLess order without sorting it again.
      user_names_.insert(std::upper_bound(user_names_.begin(), user_names_.end(), name, NameLess), name);
      view_.SetItems(Control::kBoxNames, user_names_);
      view_.SetText(Control::kBoxNames, name);
    }
    // The second account unlocks the permission box.
    UpdatePermissionBox();
    ReportMessage(u"Ok.", MessageKind::kNotice, true);
  });
}

void GeneralSettingsPages::BitBtn2Click() {
  const PasswordBoxesEmptied emptied(view_);
  if (!AdminAllowed()) return;
  Reported(true, [&] {
    const std::set<AuthInfo> users = users_.GetUsers();
    const long administrators = CountAdministrators(users);
    const int index = view_.ItemIndex(Control::kBoxPermission);
    AuthInfo account(ToUtf8(view_.Text(Control::kBoxNames)), ToUtf8(view_.Text(Control::kEdit2)), index + 1);
    // GetUser throws for a name it does not know, so a change cannot create an account.
    const AuthInfo stored = users_.GetUser(account.name);
    // An account without a level would be refused everywhere without a word.
    if (index < 0) throw EKDException("Permission is not selected.");
    // Index 0 is Administrator; keeping or granting that level takes no rights away, so the check
    // is needed for lower levels only.
    if (index != 0) RefuseLockOut(stored, users, users_.CountAccountKeys());
    // With one administrator and one viewer, lowering the administrator is refused, as
    // administrators is 1 and the stored level is 1. Moving the viewer to Only Live passes, since
    // the stored level is 2.
    if ((users_.GetCount() == 1 && index != 0) || (administrators == 1 && stored.permission == 1 && index != 0)) {
      throw EKDException("Permission is not valid.");
    }
    if (view_.Text(Control::kEdit2) != view_.Text(Control::kEdit3)) throw EKDException("Incorrect password.");
    // Two empty boxes change the level only: the stored password stays.
    const bool keep_password = account.password.empty();
    if (keep_password) account.password = stored.password;
    // The flag tells the store that the password is the text it already holds and not one just
    // typed.
    users_.SaveUser(account, keep_password);
    ReportMessage(u"Ok.", MessageKind::kNotice, true);
  });
}

void GeneralSettingsPages::BitBtn3Click() {
  if (!AdminAllowed()) return;
  Reported(true, [&] {
    const std::set<AuthInfo> users = users_.GetUsers();
    const long administrators = CountAdministrators(users);
    const std::string name = ToUtf8(view_.Text(Control::kBoxNames));
    const AuthInfo stored = users_.GetUser(name);
    RefuseLockOut(stored, users, users_.CountAccountKeys());
    // The last administrator may go only as the last account. With an administrator and a viewer
    // the count is 2 and the removal is refused; once the viewer is removed the count is 1 and it
    // is allowed.
    if (users_.GetCount() > 1 && stored.permission == 1 && administrators == 1) {
      throw EKDException("Remove first another users then remove \"Grant\" permission user");
    }
    users_.DeleteUser(name);
    FillUserNames();
    // A removal that leaves a single account locks the permission box again.
    UpdatePermissionBox();
    ReportMessage(u"Ok.", MessageKind::kNotice, true);
  });
}

// ---- Remote Viewing ----------------------------------------------------------------------------------------

void GeneralSettingsPages::LoadServerPage() {
  // Only the return value is wanted, which says whether a server of that mode exists; the empty
  // body leaves the server untouched.
  const auto exists = [this](int mode) { return servers_.WithServer(mode, [](ServerControl&) {}); };
  if (!exists(kHttp)) view_.SetEnabled(Control::kEdit4, false);
  if (!exists(kHttps)) view_.SetEnabled(Control::kEdit5, false);
  view_.SetChecked(Control::kCheckBox1, ReadInt(settings_.GetServer(spENABLED)) != 0);
  // Filled even when the box is disabled, because ApplyServerPage parses both ports whichever
  // servers exist.
  view_.SetText(Control::kEdit4, Wide(settings_.GetServer(spHTTP_PORT)));
  view_.SetText(Control::kEdit5, Wide(settings_.GetServer(spSSL_PORT)));
  view_.SetChecked(Control::kTntCheckBox1,
                   ReadTruncated(settings_.GetServer(spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE)) != 0);
  ShowActionBar(true);
}

void GeneralSettingsPages::ApplyServerPage() {
  // Both ports are parsed and checked before the first setting is stored, so bad input leaves the
  // stored server settings as they were.
  const int http_port = StrToInt(ToUtf8(view_.Text(Control::kEdit4)));
  const int ssl_port = StrToInt(ToUtf8(view_.Text(Control::kEdit5)));
  for (int port : {http_port, ssl_port}) {
    if (port < 1 || port > 65535) throw EKDException("Port must be between 1 and 65535");
  }
  if (http_port == ssl_port) throw EKDException("Ports must be different.");
  settings_.PutServer(spSEND_FULL_RESOLUTION_IF_SPEEDLY_ARCHIVE, Flag(view_.IsChecked(Control::kTntCheckBox1)), true);
  const std::pair<int, std::pair<int, SERVER_PROPERTY>> ports[] = {{kHttp, {http_port, spHTTP_PORT}},
                                                                   {kHttps, {ssl_port, spSSL_PORT}}};
  bool port_changed = false;
  for (const auto& [mode, port_key] : ports) {
    bool changed = false;
    servers_.WithServer(mode, [&](ServerControl& server) { changed = server.GetPort() != port_key.first; });
    if (!changed) continue;
    settings_.PutServer(port_key.second, std::to_string(port_key.first), true);
    port_changed = true;
  }
  // One notice however many ports changed.
  if (port_changed) {
    static constexpr char16_t kNotice[] = u"Port will not be changed until program is restarted.";
    ReportMessage(kNotice, MessageKind::kNotice, false);
    dialogs_.Warning(Translate(kNotice), Translate(u"WARNING"));
  }
  const bool enabled = view_.IsChecked(Control::kCheckBox1);
  for (int mode : {kHttp, kHttps}) {
    servers_.WithServer(mode, [&](ServerControl& server) {
      // A server already in the wanted state is left alone.
      if (server.IsActive() != enabled) server.SetActive(enabled);
    });
  }
  // Stored after the servers were switched: if SetActive throws, the stored flag keeps its old
  // value.
  settings_.PutServer(spENABLED, Flag(enabled), true);
  if (enabled && users_.IsEmpty()) {
    ReportMessage(u"Remote clients are refused while no user account exists.", MessageKind::kNotice, false);
  }
}

// ---- Save to -------------------------------------------------------------------------------------------------

void GeneralSettingsPages::LoadSaveToPage() {
  // The tick must be set before the list is filled, because FillDriveList reads it from the view.
  view_.SetChecked(Control::kTntCheckBox6, ReadInt(settings_.GetCommon(cpSHOW_ALL_DRIVES)) != 0);
  FillDriveList();
  // DirectoryEdit1Click changes only the member and the box, so a folder chosen but never applied
  // is dropped here.
  photo_folder_ = settings_.GetCommon(cpPHOTO_FOLDER);
  view_.SetText(Control::kDirectoryEdit1, Wide(photo_folder_));
  ShowActionBar(true);
}

void GeneralSettingsPages::FillDriveList() {
  // The text is taken before the items are replaced and put back afterwards, so letters typed by
  // the operator survive a refill.
  const std::u16string text = view_.Text(Control::kComboBox2);
  const bool all = view_.IsChecked(Control::kTntCheckBox6);
  const std::uint32_t mask = drives_.LogicalDrives();
  offered_drives_.clear();
  std::vector<std::u16string> items;
  for (int bit = 0; bit < 26; ++bit) {
    // Bit 0 stands for drive A: a mask of binary 1100 has bits 2 and 3 set and yields C and D.
    if ((mask & (1u << bit)) == 0) continue;
    const char letter = static_cast<char>('A' + bit);
    const DriveKind kind = drives_.DriveType(letter);
    // Unticked, the list holds fixed drives only; ticked, it holds every kind except CD-ROMs and
    // drives without a root folder.
    const bool offered =
        all ? kind != DriveKind::kNoRootFolder && kind != DriveKind::kCdRom : kind == DriveKind::kFixed;
    if (!offered) continue;
    // ApplySaveToPage accepts only letters found here, so the tick also decides which typed drives
    // are allowed.
    offered_drives_.push_back(letter);
    items.push_back(std::u16string(1, static_cast<char16_t>(letter)));
  }
  view_.SetItems(Control::kComboBox2, items);
  view_.SetText(Control::kComboBox2, text);
}

void GeneralSettingsPages::TntCheckBox6Click() {
  if (!AdminAllowed()) return;
  Reported(true, [&] {
    settings_.PutCommon(cpSHOW_ALL_DRIVES, Flag(view_.IsChecked(Control::kTntCheckBox6)), true);
    FillDriveList();
    // This choice is saved at the click and does not wait for Apply.
    SaveSettings();
  });
}

void GeneralSettingsPages::ComboBox1Select() {
  Reported(true, [&] {
    const int camera = view_.ItemIndex(Control::kComboBox1);
    // Item 0 stands for all cameras, which have no single value to show, so the drive text stays
    // as it is.
    if (camera < 1) return;
    view_.SetText(Control::kComboBox2, Wide(Upper(settings_.GetCameraProperty(camera, cmDISK))));
  });
}

void GeneralSettingsPages::DirectoryEdit1Click() {
  const std::optional<std::string> chosen = dialogs_.ChooseFolder(photo_folder_);
  if (!chosen) return;
  photo_folder_ = *chosen;
  view_.SetText(Control::kDirectoryEdit1, Wide(photo_folder_));
}

void GeneralSettingsPages::ApplySaveToPage() {
  // Checked before any drive is stored, so a bad folder refuses the whole page.
  CheckPhotoFolder(photo_folder_);
  const std::vector<char> letters = ParseDriveLetters(Upper(Trim(ToUtf8(view_.Text(Control::kComboBox2)))));
  // A set drops repeats: "C,C" gives two letters but a set of one, and is refused.
  if (std::set<char>(letters.begin(), letters.end()).size() != letters.size()) {
    throw EKDException("A drive may be named only once.");
  }
  // An empty drive box leaves the cameras' drives unchanged; the photo folder is still stored.
  if (!letters.empty()) {
    for (char letter : letters) {
      if (std::find(offered_drives_.begin(), offered_drives_.end(), letter) == offered_drives_.end()) {
        // The text is a key of the language file, trailing blank included.
        throw EKDException(std::string("Disk \"") + letter + ":\\\" is not present. ");
      }
    }
    // No selection, -1, becomes 0 and so means all cameras.
    const int camera = std::max(0, view_.ItemIndex(Control::kComboBox1));
    if (SetCameraDisks(camera, letters)) {
      dialogs_.Warning(Translate(u"Change will take effect when program restarts."), Translate(u"WARNING"));
    }
  }
  settings_.PutCommon(cpPHOTO_FOLDER, photo_folder_, true);
}

// Returns true if the drives of some camera were stored, upon which the caller warns that a
// restart is needed. Camera 0 means all cameras.
bool GeneralSettingsPages::SetCameraDisks(int camera, const std::vector<char>& letters) {
  const int count = settings_.GetCameraCount();
  const std::string joined = JoinDriveLetters(letters);
  if (camera == 0) {
    bool changed = false;
    for (int n = 1; n <= count; ++n) {
      // The comparison is made on the parsed letters, not on the text. No overlap check is needed
      // in this branch, since every camera ends up with the same list.
      if (ParseDriveLetters(settings_.GetCameraProperty(n, cmDISK)) == letters) continue;
      settings_.SetCameraProperty(n, cmDISK, joined);
      changed = true;
    }
    return changed;
  }
  // Compared with the drives in use since start-up, so a change not yet in effect warns again.
  if (settings_.GetArchiveDisks(camera) == letters) return false;
  for (int n = 1; n <= count; ++n) {
    if (n == camera) continue;
    const std::vector<char> other = ParseDriveLetters(settings_.GetCameraProperty(n, cmDISK));
    // Two cameras may share a single drive or use identical lists, but not overlap in part. {C,D}
    // against {D} is refused; {C} against {C} and {C,D} against {C,D} pass.
    if ((letters.size() > 1 || other.size() > 1) && letters != other && DisksIntersect(letters, other)) {
      throw EKDException("Disk range is intersection with camera " + std::to_string(n));
    }
  }
  // Reached only after every other camera passed the check, so a refusal stores nothing.
  settings_.SetCameraProperty(camera, cmDISK, joined);
  return true;
}

// ---- Advanced ------------------------------------------------------------------------------------------------

void GeneralSettingsPages::LoadAdvancedPage() {
  view_.SetText(Control::kEditTimeout, Wide(std::to_string(ReadTruncated(settings_.GetCommon(cpTIMEOUT)))));
  // The box is worded as a negation of the setting: a stored 0 ticks it. ApplyAdvancedPage inverts
  // it back.
  view_.SetChecked(Control::kTntCheckBox5, ReadInt(settings_.GetCommon(cpWRITE_SENSOR_GEOMETRY)) == 0);
  view_.SetChecked(Control::kTntCheckBox4, ReadInt(settings_.GetCommon(cpSTATIC_ARP)) != 0);
  view_.SetChecked(Control::kTntCheckBox3, ReadInt(settings_.GetCommon(cpWARNING_ON_DISCONNECT)) != 0);
  view_.SetChecked(Control::kTntCheckBox2, ReadInt(settings_.GetCommon(cpUSE_DOUBLE_PACKETS)) != 0);
  // Where DirectDraw does not exist the choice is left alone.
  const bool available = direct_draw_.IsAvailable();
  view_.SetChecked(Control::kCheckBoxDdraw, available && ReadInt(settings_.GetCommon(cpDDRAW)) != 0);
  view_.SetEnabled(Control::kCheckBoxDdraw, available);
  view_.SetEnabled(Control::kComboBoxDirectXSize, available);
  view_.SetEnabled(Control::kTntLabel2, available);
  const Size size{ReadTruncated(settings_.GetCommon(cpDDRAW_INIT_WIDTH)),
                  ReadTruncated(settings_.GetCommon(cpDDRAW_INIT_HEIGHT))};
  const auto found = directx_sizes_.find(size);
  if (found != directx_sizes_.end()) {
    view_.SetItemIndex(Control::kComboBoxDirectXSize, found->second);
  } else {
    // A stored size outside the list, such as 1280x720, is shown as plain text with no item
    // selected. ApplyDirectDraw then matches no item and leaves the stored size alone.
    view_.SetItemIndex(Control::kComboBoxDirectXSize, -1);
    view_.SetText(Control::kComboBoxDirectXSize, Wide(std::to_string(size.width) + "x" + std::to_string(size.height)));
  }
  // The number of a language is its position in the list; BoxLangSelect stores that same index.
  view_.SetItemIndex(Control::kBoxLang, static_cast<int>(language_.GetLang()));
  GBRegistry registry(registry_);
  TRegistry& keys = registry.Get();
  keys.SetRootKey(RegistryRoot::kLocalMachine);
  if (keys.OpenKey(GetProgramRegistryKey() + "Kaleidan", false)) {
    try {
      view_.SetChecked(Control::kCheckBoxAutoStartup, keys.ReadBool(kAutoStartValue));
      view_.SetEnabled(Control::kCheckBoxAutoStartup, true);
    } catch (const EConvertError&) {
      // If the value cannot be read, the box is disabled instead of showing a state nobody
      // confirmed.
      view_.SetEnabled(Control::kCheckBoxAutoStartup, false);
    } catch (const ERegistryException&) {
      view_.SetEnabled(Control::kCheckBoxAutoStartup, false);
    }
    // Both handlers end normally, so the key is closed after a failed read too.
    keys.CloseKey();
  }
  // The real-time option is offered only on machines with more than one processor.
  view_.SetEnabled(Control::kCheckBox2, settings_.GetSystemInfo().processor_count > 1);
  view_.SetChecked(Control::kCheckBox2, ReadInt(settings_.GetCommon(cpUSE_REALTIME_PRIORITY)) != 0);
  view_.SetChecked(Control::kCheckBoxShowMotion, ReadInt(settings_.GetMenu(mpSHOW_MOTION)) != 0);
  ShowActionBar(true);
}

void GeneralSettingsPages::ApplyAdvancedPage() {
  const std::u16string timeout_text = view_.Text(Control::kEditTimeout);
  const bool has_timeout = !timeout_text.empty();
  // An empty box means that the time-out stays as it is; the 0 is a filler which the tests on
  // has_timeout keep from being used.
  const std::int32_t timeout = has_timeout ? WStringToLong(timeout_text, 10) : 0;
  // This check comes before the first store, so 0 or 60001 is refused with nothing on the page
  // changed.
  if (has_timeout && (timeout < kMinTimeout || timeout > kMaxTimeout)) {
    throw EKDException("Timeout must be between 1 and 60000 ms");
  }
  settings_.PutMenu(mpSHOW_MOTION, Flag(view_.IsChecked(Control::kCheckBoxShowMotion)), true);
  if (has_timeout) {
    // The event is posted only when the value differs from the stored one, so applying an
    // untouched page does not announce a new time-out.
    if (timeout != ReadTruncated(settings_.GetCommon(cpTIMEOUT))) {
      settings_.PutCommon(cpTIMEOUT, std::to_string(timeout), true);
      Post("kdm_timeout_updated");
    }
  }
  const std::string geometry = Flag(!view_.IsChecked(Control::kTntCheckBox5));
  if (StrToInt(geometry) != ReadTruncated(settings_.GetCommon(cpWRITE_SENSOR_GEOMETRY))) {
    settings_.PutCommon(cpWRITE_SENSOR_GEOMETRY, geometry, true);
    // The setting is common to all cameras but is announced to each one separately, numbered from
    // 1.
    for (int camera = 1; camera <= settings_.GetCameraCount(); ++camera) {
      PostEvent(Event("kdm_set_camera_property", "cam", std::to_string(camera), kEventPriority)
                    .Set("property", "27")
                    .Set("value", geometry));
    }
  }
  const std::tuple<Control, COMMON_PROPERTY, const char*> flags[] = {
      {Control::kTntCheckBox4, cpSTATIC_ARP, "kdm_static_arp_updated"},
      {Control::kTntCheckBox2, cpUSE_DOUBLE_PACKETS, "kdm_use_double_packets_updated"},
      {Control::kTntCheckBox3, cpWARNING_ON_DISCONNECT, nullptr},
      {Control::kCheckBox2, cpUSE_REALTIME_PRIORITY, "kdm_use_realtime_updated"},
      {Control::kTntCheckBox7, cpSHOW_MODE, "kdm_show_mode_updated"},
  };
  for (const auto& [control, key, event] : flags) {
    const bool checked = view_.IsChecked(control);
    // The two are compared as on or off: a stored 2 and a ticked box count as equal, and neither a
    // store nor an event follows.
    if (checked == (ReadTruncated(settings_.GetCommon(key)) != 0)) continue;
    settings_.PutCommon(key, Flag(checked), true);
    if (event != nullptr) Post(event);
  }
  // These two steps can still fail after the options above were stored. If ApplyDirectDraw throws,
  // the auto-start value is not written, but the stored options still reach the file through
  // ApplyCurrentPage.
  if (direct_draw_.IsAvailable()) ApplyDirectDraw();
  ApplyAutoStartup();
}

void GeneralSettingsPages::ApplyDirectDraw() {
  const bool on = view_.IsChecked(Control::kCheckBoxDdraw);
  settings_.PutCommon(cpDDRAW, Flag(on), true);
  if (!on) {
    direct_draw_.SetDirectDraw(false);
    return;
  }
  const int index = view_.ItemIndex(Control::kComboBoxDirectXSize);
  for (const auto& [size, item] : directx_sizes_) {
    // Items are numbered from 0, so an index of -1 matches none and the size is not touched.
    if (item != index) continue;
    settings_.PutCommon(cpDDRAW_INIT_WIDTH, std::to_string(size.width), true);
    settings_.PutCommon(cpDDRAW_INIT_HEIGHT, std::to_string(size.height), true);
  }
  direct_draw_.SetDirectDraw(true);
  // Success is read back from the object; throwing here keeps ApplyCurrentPage from reporting
  // "OK".
  if (!direct_draw_.IsInitialized()) throw EKDException("DDRAW not created.");
}

void GeneralSettingsPages::ApplyAutoStartup() {
  GBRegistry registry(registry_);
  TRegistry& keys = registry.Get();
  keys.SetRootKey(RegistryRoot::kLocalMachine);
  if (!keys.OpenKey(GetProgramRegistryKey() + "Kaleidan", false)) return;
  // The failure is remembered and not thrown at once, so that the key is closed and the box
  // disabled first.
  bool failed = false;
  try {
    keys.WriteBool(kAutoStartValue, view_.IsChecked(Control::kCheckBoxAutoStartup));
  } catch (const EConvertError&) {
    failed = true;
  } catch (const ERegistryException&) {
    failed = true;
  }
  keys.CloseKey();
  view_.SetEnabled(Control::kCheckBoxAutoStartup, !failed);
  // Reported once, as an error: the page does not go on to say "OK".
  if (failed) throw EKDException("error");
}

void GeneralSettingsPages::BoxLangSelect(int index) {
  if (!AdminAllowed()) return;
  // The index is stored as the language number, so one outside the offered list must not get
  // through.
  if (index < 0 || index >= static_cast<int>(language_items_.size())) return;
  Reported(true, [&] {
    settings_.PutMenu(mpLANGUAGE, std::to_string(index), true);
    // The file is written before the event is posted; if saving throws, no language change is
    // announced.
    SaveSettings();
    Post("kdm_lang_updated");
  });
}

}  // namespace kd
