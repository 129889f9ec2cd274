// PricesCommands: what the model price settings ask of the daemon.
// DaemonCommands is the real one.
#ifndef CORVANE_STATE_PRICES_COMMANDS_H_
#define CORVANE_STATE_PRICES_COMMANDS_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/pane_grid.h"
#include "app/Corvane/State/reply.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/usage.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {

class PricesCommands {
 public:
  virtual ~PricesCommands() = default;
  virtual Reply<corvane::v1::PriceStatus> GetPrices() = 0;
  virtual Reply<corvane::v1::PriceStatus> UpdatePrices() = 0;
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_PRICES_COMMANDS_H_
