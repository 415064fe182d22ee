/*
 * Builds the client's windows on request, handing each the services it works with out of the
 * central state in the arguments. A window whose required state is missing is not built, and the
 * caller gets null. Windows made at different times reach one another late: callbacks keep the
 * form set and look the other window up by name when they run, or read a global such as GImgFrm,
 * and do nothing or give a neutral answer when it is absent. The administrator test is one
 * function shared by the windows that need it. The form set has to outlive the callbacks, which
 * hold it as a plain pointer.
 */
#include "client/core/gui/form_factory.h"

#include "adapters/display/gddraw.h"
#include "client/archive/gui/t_form_archive.h"
#include "client/core/current.h"
#include "client/core/gui/settings_chooser_links.h"
#include "client/core/window_helpers.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_f_camera_setting2.h"
#include "client/forms/t_f_preview.h"
#include "client/forms/t_form_iris.h"
#include "client/forms/t_form_miscellaneous_setting.h"
#include "client/forms/t_form_miscellaneous_setting2.h"
#include "client/forms/t_form_null_warning.h"
#include "client/forms/t_form_select_settings.h"
#include "client/forms/t_form_structure.h"
#include "client/forms/t_form_version.h"
#include "client/forms/t_kd_message.h"
#include "client/forms/t_m_form.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/motion/gui/t_motion_form.h"
#include "platform/root/system_root.h"
#include "settings/machine_places.h"

namespace kd {
namespace {

// The live view's output as the general settings window switches it.
class LiveViewDirectDraw final : public GeneralSettingsPages::DirectDraw {
 public:
  // The pointer is borrowed and may be null; both queries then answer false.
  explicit LiveViewDirectDraw(GDDraw* ddraw) : ddraw_(ddraw) {}
  void SetDirectDraw(bool on) override {
    // Switching goes through the main window and not through ddraw_, so without a main window the
    // request is dropped, even though the two queries below can still answer from ddraw_.
    if (GImgFrm != nullptr) GImgFrm->SetDirectDraw(on);
  }
  bool IsInitialized() override { return ddraw_ != nullptr && ddraw_->IsInitialized(); }
  bool IsAvailable() override { return ddraw_ != nullptr && ddraw_->IsAvailable(); }

 private:
  GDDraw* const ddraw_;
};

// The names are copied in the order in which the main window lists its items. The result is a
// snapshot: asked before the main window exists, it is empty, and it does not fill up later.
std::vector<std::u16string> LanguageItemNames() {
  std::vector<std::u16string> names;
  if (GImgFrm == nullptr) return names;
  for (const auto& [number, item] : GImgFrm->LanguageItems()) names.push_back(item.langMenu);
  return names;
}

}  // namespace

namespace {

// Shows and closes one of the main window's tool windows through its own flag: "Items" tool window 1, which
// holds the tree, and "Settings" tool window 2, which holds the settings chooser.
std::pair<std::function<void()>, std::function<void()>> ToolWindowSwitch(const FormSet* forms, int number) {
  // Both functions capture the number and the form set pointer by value, so they stay usable after
  // this call returns. The main window is searched for at each use, which lets a tool window be
  // built before it.
  return {[forms, number] {
            if (auto* main = FindForm<GImgFrmWindow>(forms, "GImgFrm")) main->ShowToolWindow(number);
          },
          [forms, number] {
            if (auto* main = FindForm<GImgFrmWindow>(forms, "GImgFrm")) main->CloseToolWindow(number);
          }};
}

TFormStructure::Panel TreePanel(const FormSet* forms) {
  auto [show, close] = ToolWindowSwitch(forms, 1);
  return {std::move(show), std::move(close)};
}

// The docked editor's links: the chooser, and the standalone editor, which shows the stored free disk space
// in its own field.
TFCameraSetting2::Links DockedEditorLinks(const FormSet* forms) {
  // The chooser's address is given out for immediate use: the next call searches again, so a
  // chooser made later is found and one no longer in the set is not returned from an old result.
  return {[forms]() -> SettingsChooser* {
            auto* chooser = FindForm<TFormSelectSettings>(forms, "FormSelectSettings");
            return chooser != nullptr ? &chooser->Chooser() : nullptr;
          },
          [forms] {
            auto* standalone = FindForm<TFCameraSetting>(forms, "FCameraSetting");
            if (standalone == nullptr) return;
            standalone->Editor().Button2Click(false);
          }};
}

}  // namespace

// The local operator is an administrator while no account exists; nobody is before any login.
ClientFormFactory::ClientFormFactory(std::shared_ptr<LoginGuard> logins)
    : is_administrator_([] { return FPreview != nullptr && FPreview->IsAdministrator(); }),
      logins_(std::move(logins)) {}

// The caller owns the window returned and has to test for null. The checks at the head of a case
// decide what that window cannot do without; arguments a window can work without are passed on as
// null instead.
std::unique_ptr<ClientForm> ClientFormFactory::Make(FormId id, const FormArgs& args) {
  QWidget* owner = args.owner;
  switch (id) {
    case FormId::kFormNullWarning:
      // This window can be made before the central state exists, so a missing state becomes a null
      // language and not a refusal.
      return std::make_unique<TFormNullWarning>(owner,
                                                args.current != nullptr ? args.current->language.get() : nullptr);
    case FormId::kFPreview:
      // The login guard is shared, not created here: a login window made a second time works on
      // the same guard object as the first.
      return std::make_unique<TFPreview>(owner, args.log, nullptr, RealClock::Instance(), logins_);
    case FormId::kMForm: {
      if (args.current == nullptr) return nullptr;
      // The count is read from the main window at each call and is 0 while there is none, so this
      // page does not depend on which of the two is made first.
      DeveloperPage::Services services{args.current, &RealClock::Instance(), [](IMAGE_SOURCE source) -> std::size_t {
                                         return GImgFrm != nullptr ? GImgFrm->StoredCount(source) : 0;
                                       }};
      services.admin = is_administrator_;
      return std::make_unique<TMForm>(owner, std::move(services));
    }
    case FormId::kKDMessage:
      if (args.current == nullptr) return nullptr;
      // A state that is present has to have its settings too, because the system root folder is
      // read through them right here, before the window exists.
      return std::make_unique<TKDMessage>(
          owner,
          MessagePages::Services{args.current->settings.get(), args.current->GetDataFolder(), &RealClock::Instance(),
                                 args.current->settings->GetSystemRootFolder(), args.log});
    case FormId::kMotionForm:
      if (args.current == nullptr) return nullptr;
      // The queues travel with the lock that guards them, since they have none of their own;
      // access to them has to happen under motionLock.
      return std::make_unique<TMotionForm>(
          owner,
          TMotionForm::Services{&args.current->motionQueues, &args.current->motionLock, args.current->language.get(),
                                args.current->settings.get(), args.log, args.forms});
    case FormId::kFormVersion:
      return std::make_unique<TFormVersion>(owner, args.current != nullptr ? args.current->language.get() : nullptr,
                                            args.current != nullptr ? args.current->settings.get() : nullptr,
                                            args.screen);
    case FormId::kGImgFrm: {
      // The live view needs the central state; without it there is no main window.
      if (args.current == nullptr) return nullptr;
      // These values are matched to the members by position, so their order must follow the
      // declaration; the ninth is deliberately null. The three access functions are set by name
      // afterwards.
      TGImgFrm::Services services{args.current->ddraw.get(),
                                  &args.current->displayLock,
                                  &args.current->displayQueues,
                                  args.current->statistic.get(),
                                  args.current->language.get(),
                                  args.current->printQueue.get(),
                                  args.current->settings.get(),
                                  args.log,
                                  nullptr,
                                  args.current->printer.get()};
      services.isAdministrator = is_administrator_;
      // Access is asked of the login window at each call, so a login or logout takes effect
      // without rebuilding the main window. While no login window exists, both this and the
      // archive rights are refused.
      services.accessGranted = [] { return FPreview != nullptr && FPreview->IsAccessGranted(); };
      services.archiveRights = [] { return FPreview != nullptr && FPreview->HasArchiveRights(); };
      // The designated names have to stay in the order in which Peers declares them, or the code
      // does not compile. One window may stand behind several peers: FormStructure is reached in
      // three roles (tree, selection, panel) and FCameraSetting in two. The quoted names must
      // match those in the form set.
      return std::make_unique<GImgFrmWindow>(
          owner, services,
          TGImgFrm::Peers{.archive = ArchivePlayerPeer(),
                          .cameraSettings = Relay<CameraFormRole>(args, "FCameraSetting"),
                          .iris = Relay<CameraFormRole>(args, "FormIris"),
                          .motion = MotionForm,
                          .cameraTree = Relay<CameraTreeRole>(args, "FormStructure"),
                          .generalSettings = Relay<ToolFormRole>(args, "FormMiscellaneousSetting"),
                          .version = FormVersion,
                          .statistics = MForm,
                          .messages = KDMessage,
                          .selectSettings = Relay<CameraSelectRole>(args, "FCameraSetting"),
                          .selectSettings2 = Relay<CameraSelectRole>(args, "FCameraSetting2"),
                          .selectTree = Relay<CameraSelectRole>(args, "FormStructure"),
                          .treeWindow = Relay<PanelFormRole>(args, "FormStructure"),
                          .settingsChooser = Relay<PanelFormRole>(args, "FormSelectSettings"),
                          .screen = args.screen});
    }
    case FormId::kFormIris: {
      if (args.current == nullptr) return nullptr;
      // The editor is made after the iris window: it is looked up at each rebuild.
      const FormSet* forms = args.forms;
      // With no editor in the set there is no list to refill, and the call does nothing.
      const auto fill_editor_lenses = [forms] {
        if (auto* editor = FindForm<TFCameraSetting>(forms, "FCameraSetting")) editor->Editor().FillLensList();
      };
      return std::make_unique<TFormIris>(
          owner, IrisSettingsPage::Services{args.current->settings.get(), args.current->lenses.get(),
                                            args.current->language.get(), fill_editor_lenses, is_administrator_});
    }
    case FormId::kFCameraSetting: {
      if (args.current == nullptr) return nullptr;
      auto window = std::make_unique<TFCameraSetting>(
          owner, CameraSettingsEditor::Services{args.current->settings.get(), args.current->lenses.get(),
                                                args.current->language.get(), is_administrator_});
      // The docked editor is made after this one: it is looked up at each call.
      const FormSet* forms = args.forms;
      // The two editors are linked both ways: this callback runs the docked editor's OK handler,
      // and DockedEditorLinks lets the docked one call Button2Click here. A change to either
      // handler therefore has to consider the other window.
      window->Editor().DockedEditorOk = [forms] {
        if (auto* docked = FindForm<TFCameraSetting2>(forms, "FCameraSetting2")) docked->Docked().ButtonOKClick(false);
      };
      return window;
    }
    case FormId::kFCameraSetting2:
      if (args.current == nullptr) return nullptr;
      return std::make_unique<TFCameraSetting2>(
          owner,
          CameraSettingsEditor::Services{args.current->settings.get(), args.current->lenses.get(),
                                         args.current->language.get(), is_administrator_},
          DockedEditorLinks(args.forms));
    case FormId::kFormMiscellaneousSetting2:
    case FormId::kFormMiscellaneousSetting: {
      // Both general settings windows need the machine's places and the user store as well as the
      // central state; if one of the three is missing, neither window is made.
      if (args.current == nullptr || args.places == nullptr || !args.current->users) return nullptr;
      // The places are built once for both variants and moved into the one that is made, which
      // thereby receives the output switch with its ownership. The language names are taken at
      // this moment, so the main window has to exist already for the list to have entries.
      TFormMiscellaneousSetting::Places places{&args.places->Drives(), &args.places->Root().Registry(),
                                               std::make_unique<LiveViewDirectDraw>(args.current->ddraw.get()),
                                               LanguageItemNames(), is_administrator_};
      if (id == FormId::kFormMiscellaneousSetting2) {
        const FormSet* forms = args.forms;
        // The docked variant takes one more argument, a callback that clears the chooser's
        // selection. It finds the chooser by its role, so this code needs only that interface, and
        // skips the step when there is no chooser.
        return std::make_unique<TFormMiscellaneousSetting2>(
            owner, args.current->servers, args.current->users.get(), args.current->language.get(),
            args.current->settings.get(), std::move(places), [forms] {
              if (auto* chooser = FindForm<SettingsChooserRole>(forms, "FormSelectSettings")) chooser->Unselect();
            });
      }
      return std::make_unique<TFormMiscellaneousSetting>(owner, args.current->servers, args.current->users.get(),
                                                         args.current->language.get(), args.current->settings.get(),
                                                         std::move(places));
    }
    case FormId::kFormSelectSettings: {
      // The form set is tested here because the two links below take it by reference, which a null
      // pointer cannot supply.
      if (args.current == nullptr || args.forms == nullptr) return nullptr;
      const FormSet* forms = args.forms;
      auto general = std::make_unique<GeneralPageLink>(*forms);
      auto motion = std::make_unique<MotionWindowLink>(*forms);
      // The callbacks hold the bare addresses of the two link objects, so these have to be read
      // while general and motion still own them; after the moves below, get() would give null.
      SettingsChooser::Links links{[forms]() -> DockedCameraSettingsEditor* {
                                     auto* editor = FindForm<TFCameraSetting2>(forms, "FCameraSetting2");
                                     return editor != nullptr ? &editor->Docked() : nullptr;
                                   },
                                   [link = general.get()] { return link->Find(); },
                                   [link = motion.get()] { return link->Find(); }, args.screen};
      // The factory keeps the links alive for the callbacks. Moving the owning pointer does not
      // move the object, so the addresses captured above stay valid, but only as long as relays_
      // holds them: the factory has to outlive the chooser's use of them.
      relays_.push_back(std::move(general));
      relays_.push_back(std::move(motion));
      auto [show, close] = ToolWindowSwitch(forms, 2);
      return std::make_unique<TFormSelectSettings>(
          owner,
          SettingsChooser::Services{args.current->settings.get(), args.current->language.get(), is_administrator_},
          std::move(links), TFormSelectSettings::ToolWindow{std::move(show), std::move(close)});
    }
    case FormId::kFormStructure:
      if (args.current == nullptr) return nullptr;
      // The tree window is given the address of the factory's own administrator test, where the
      // other windows get it by value, so that pointer is good only while the factory lives.
      return std::make_unique<TFormStructure>(owner, args.current->settings.get(), args.current->language.get(),
                                              &is_administrator_, Relay<CameraSelectRole>(args, "FCameraSetting"),
                                              Relay<CameraSelectRole>(args, "FCameraSetting2"), TreePanel(args.forms));
    case FormId::kFormArchive:
      if (args.current == nullptr) return nullptr;
      return std::make_unique<TFormArchive>(owner, args.current->language.get(), args.current->settings.get());
  }
  // The switch has no default label: an id without a case ends here and gives null, just as
  // missing state does.
  return nullptr;
}

}  // namespace kd
