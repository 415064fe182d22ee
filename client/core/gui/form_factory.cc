#include "client/core/gui/form_factory.h"

#include "client/archive/gui/t_form_archive.h"
#include "client/core/current.h"
#include "client/forms/placeholder_forms.h"
#include "client/forms/t_f_preview.h"
#include "client/forms/t_form_null_warning.h"
#include "client/forms/t_kd_message.h"
#include "client/forms/t_m_form.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/motion/gui/t_motion_form.h"

namespace kd {

// The local operator is an administrator while no account exists; nobody is before any login.
ClientFormFactory::ClientFormFactory()
    : is_administrator_([] { return FPreview != nullptr && FPreview->IsAdministrator(); }) {}

std::unique_ptr<ClientForm> ClientFormFactory::Make(FormId id, const FormArgs& args) {
  QWidget* owner = args.owner;
  switch (id) {
    case FormId::kFormNullWarning:
      return std::make_unique<TFormNullWarning>(owner,
                                                args.current != nullptr ? args.current->language.get() : nullptr);
    case FormId::kFPreview:
      return std::make_unique<TFPreview>(owner, args.log);
    case FormId::kMForm:
      if (args.current == nullptr) return nullptr;
      return std::make_unique<TMForm>(
          owner, DeveloperPage::Services{args.current, &RealClock::Instance(), [](IMAGE_SOURCE source) -> std::size_t {
                                           return GImgFrm != nullptr ? GImgFrm->StoredCount(source) : 0;
                                         }});
    case FormId::kKDMessage:
      if (args.current == nullptr) return nullptr;
      return std::make_unique<TKDMessage>(
          owner,
          MessagePages::Services{args.current->settings.get(), args.current->GetDataFolder(), &RealClock::Instance()});
    case FormId::kMotionForm:
      if (args.current == nullptr) return nullptr;
      return std::make_unique<TMotionForm>(
          owner,
          TMotionForm::Services{&args.current->motionQueues, &args.current->motionLock, args.current->language.get(),
                                args.current->settings.get(), args.log, args.forms});
    case FormId::kFormVersion:
      return std::make_unique<TFormVersion>(owner);
    case FormId::kGImgFrm:
      // The live view needs the central state; without it there is no main window.
      if (args.current == nullptr) return nullptr;
      return std::make_unique<GImgFrmWindow>(
          owner,
          TGImgFrm::Services{args.current->ddraw.get(), &args.current->displayLock, &args.current->displayQueues,
                             args.current->statistic.get(), args.current->language.get(),
                             args.current->printQueue.get(), args.current->settings.get(), args.log},
          TGImgFrm::Peers{.archive = ArchivePlayerPeer(),
                          .motion = MotionForm,
                          .statistics = MForm,
                          .messages = KDMessage,
                          .screen = args.screen});
    case FormId::kFormIris:
      return std::make_unique<TFormIris>(owner);
    case FormId::kFCameraSetting:
      return std::make_unique<TFCameraSetting>(owner);
    case FormId::kFCameraSetting2:
      return std::make_unique<TFCameraSetting2>(owner);
    case FormId::kFormMiscellaneousSetting2:
      return std::make_unique<TFormMiscellaneousSetting2>(owner);
    case FormId::kFormMiscellaneousSetting:
      return std::make_unique<TFormMiscellaneousSetting>(owner);
    case FormId::kFormSelectSettings:
      return std::make_unique<TFormSelectSettings>(owner);
    case FormId::kFormStructure:
      return std::make_unique<TFormStructure>(owner);
    case FormId::kFormArchive:
      if (args.current == nullptr) return nullptr;
      return std::make_unique<TFormArchive>(owner, args.current->language.get(), args.current->settings.get());
  }
  return nullptr;
}

}  // namespace kd
