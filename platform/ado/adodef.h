// ADO's enumerations and the result codes the client raises, with ADO's own numbers.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

namespace zy::ado {

enum CursorTypeEnum : LONG {
  adOpenUnspecified = -1,
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};

enum LockTypeEnum : LONG {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};

enum CommandTypeEnum : LONG {
  adCmdUnspecified = -1,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
  adCmdUnknown = 8,
  adCmdFile = 256,
  adCmdTableDirect = 512,
};

// Execute options are or-ed with a command type (adCmdStoredProc | adExecuteNoRecords), so
// they are plain numbers rather than a second enumeration.
using ExecuteOptionEnum = LONG;
constexpr LONG adOptionUnspecified = -1;
constexpr LONG adAsyncExecute = 0x10;
constexpr LONG adAsyncFetch = 0x20;
constexpr LONG adExecuteNoRecords = 0x80;

using ConnectOptionEnum = LONG;
constexpr LONG adConnectUnspecified = -1;
constexpr LONG adAsyncConnect = 0x10;

enum ParameterDirectionEnum : LONG {
  adParamUnknown = 0,
  adParamInput = 1,
  adParamOutput = 2,
  adParamInputOutput = 3,
  adParamReturnValue = 4,
};

enum ObjectStateEnum : LONG {
  adStateClosed = 0,
  adStateOpen = 1,
  adStateConnecting = 2,
  adStateExecuting = 4,
  adStateFetching = 8,
};

enum CursorLocationEnum : LONG {
  adUseNone = 1,
  adUseServer = 2,
  adUseClient = 3,
};

enum FilterGroupEnum : LONG {
  adFilterNone = 0,
};

enum DataTypeEnum : LONG {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adError = 10,
  adBoolean = 11,
  adVariant = 12,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adUnsignedSmallInt = 18,
  adUnsignedInt = 19,
  adBigInt = 20,
  adUnsignedBigInt = 21,
  adGUID = 72,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205,
};

// The provider's statement time-out (also "database is busy or locked").
constexpr HRESULT DB_E_ABORTLIMITREACHED = ZY_HR(0x80040E31);
// A stored value the field's type cannot hold, raised when the field is read.
constexpr HRESULT DB_E_CANTCONVERTVALUE = ZY_HR(0x80040E07);
constexpr HRESULT DB_E_DATAOVERFLOW = ZY_HR(0x80040E57);
// An error the database server reports with a native number N is raised as kProviderErrorBase | N.
constexpr HRESULT kProviderErrorBase = ZY_HR(0x8CCC0000);
constexpr HRESULT ProviderError(LONG native) {
  return static_cast<HRESULT>(static_cast<uint32_t>(kProviderErrorBase) | (static_cast<uint32_t>(native) & 0xFFFF));
}

enum EditModeEnum : LONG { adEditNone = 0, adEditInProgress = 1, adEditAdd = 2, adEditDelete = 4 };

// ADO's own errors (facility 0x0A, ADO's error numbers).
constexpr HRESULT adErrInvalidArgument = ZY_HR(0x800A0BB9);      // 3001
constexpr HRESULT adErrNoCurrentRecord = ZY_HR(0x800A0BCD);      // 3021: BOF or EOF
constexpr HRESULT adErrFeatureNotAvailable = ZY_HR(0x800A0CB3);  // 3251
constexpr HRESULT adErrItemNotFound = ZY_HR(0x800A0CC1);         // 3265
constexpr HRESULT adErrObjectClosed = ZY_HR(0x800A0E78);         // 3704
constexpr HRESULT adErrObjectOpen = ZY_HR(0x800A0E79);           // 3705
constexpr HRESULT adErrProviderNotFound = ZY_HR(0x800A0E7A);     // 3706

// Native numbers the embedded provider reports, as the database server numbers them.
namespace native {
constexpr LONG kServerNotFound = 17;
constexpr LONG kSyntax = 102;
constexpr LONG kUnclosedQuote = 105;
constexpr LONG kInvalidColumn = 207;
constexpr LONG kInvalidObject = 208;
constexpr LONG kNullNotAllowed = 515;
constexpr LONG kConstraint = 547;
constexpr LONG kUniqueKey = 2627;
constexpr LONG kProcNotFound = 2812;
constexpr LONG kCannotOpenDatabase = 4060;
constexpr LONG kMissingParameter = 201;
constexpr LONG kTooManyArguments = 8144;
constexpr LONG kLoginFailed = 18456;
// The statement was chosen as a deadlock victim; the client may run it again.
constexpr LONG kDeadlockVictim = 1205;
constexpr LONG kRaiserror = 50000;
constexpr LONG kGuidConversion = 8169;
}  // namespace native

}  // namespace zy::ado
