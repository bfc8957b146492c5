// The process's own WebLinks client: made where the process asks for it first, on the
// process's Env.
#include "Utility/ocWebLinksAPI.h"
#include "platform/Env.h"

namespace ov8 {

TWebLinksAPI& WebLinksAPI() {
  static TWebLinksAPI instance(platform::Env::Default().GetHttp());
  return instance;
}

}  // namespace ov8
