/*
 * Looks the core up anew at each call, so an access handed out before the core exists works once
 * it does.
 */
#include "client/liveview/window/core_access.h"

#include <utility>

#include "client/core/widgets/form_services.h"

namespace kd {

CoreAccess::CoreAccess(QObject& window, std::function<TGImgFrm*()> core) : window_(window), core_(std::move(core)) {}

void CoreAccess::Run(const std::function<void(TGImgFrm&)>& call) const {
  if (TGImgFrm* core = core_()) Guarded(&window_, [&] { call(*core); });
}

}  // namespace kd
