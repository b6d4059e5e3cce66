#pragma once
// Changes a user's password on a device through an open KtNet session, as
// the tool's password change writes the account list back.
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtNetBlocks.h"

#include <cstring>

namespace testutil {

// KtNetSetParam's result (1: the device took it).
inline int setAccountPassword(KtNetHandle session, const char* user, const char* password)
{
    UserAccountRecord account{};
    std::strncpy(account.name, user, sizeof account.name - 1);
    std::strncpy(account.password, password, sizeof account.password - 1);
    account.modified = 1;
    NetSetParamRequest set;
    set.command = kCmdUsers;
    set.records = &account;
    set.recordCount = 1;
    return KtNetSetParam(session, &set);
}

} // namespace testutil
