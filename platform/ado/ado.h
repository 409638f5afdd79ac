// The ADO-shaped database client: Connection, Command, Parameter(s), Recordset, Field(s),
// Errors, with ADO's numbers (adodef.h), over registrable providers (provider.h).
#pragma once

#include "platform/ado/adodef.h"
#include "platform/ado/command.h"
#include "platform/ado/comerror.h"
#include "platform/ado/connection.h"
#include "platform/ado/logins.h"
#include "platform/ado/provider.h"
#include "platform/ado/recordset.h"
