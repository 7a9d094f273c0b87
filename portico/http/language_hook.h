#pragma once
// The routing gives every template page whose file exists its language texts before the page
// handler runs. The language module fills this hook; until then a page gets no texts.

#include <functional>

namespace portico {

class TRIVAzezedede;
class TTemplatePower;

using TApplyLanguageHook = std::function<void(TRIVAzezedede& server, TTemplatePower& page)>;

}  // namespace portico
