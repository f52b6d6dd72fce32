// One handler per row of the command table: what the command does once dispatch has made sure
// of what its row needs.
#pragma once

#include "app/commands.h"

namespace kelvoran {

Status runAdd(CommandCall& call);
Status runCreate(CommandCall& call);
Status runCreateConf(CommandCall& call);
Status runCreateDatabase(CommandCall& call);
Status runDropDatabase(CommandCall& call);
Status runUpDownRedo(CommandCall& call);
Status runStatus(CommandCall& call);
Status runPlan(CommandCall& call);
Status runCheck(CommandCall& call);
Status runMark(CommandCall& call);
Status runVerify(CommandCall& call);
Status runDrift(CommandCall& call);
Status runDump(CommandCall& call);
Status runBaseline(CommandCall& call);
Status runSquash(CommandCall& call);
Status runImport(CommandCall& call);
Status runList(CommandCall& call);
Status runSchema(CommandCall& call);
Status runHelp(CommandCall& call);
Status runVersion(CommandCall& call);

}  // namespace kelvoran
