#pragma once
// Credentials that the build presets. They are the devices' factory values,
// not secrets of ours; a build may override each with -D<NAME>="value".

#ifndef KT_DEFAULT_USER
#define KT_DEFAULT_USER "admin"
#endif
#ifndef KT_DEFAULT_PASSWORD
#define KT_DEFAULT_PASSWORD "admin"
#endif
#ifndef KT_EDITION4_PASSWORD
#define KT_EDITION4_PASSWORD "12345678"
#endif
#ifndef KT_EDITION8_PASSWORD
#define KT_EDITION8_PASSWORD "123456"
#endif
#ifndef KT_EDITION40_PASSWORD
#define KT_EDITION40_PASSWORD "1234567a"
#endif
// The video-format flow's first password has no built-in value: config.xml
// names it ("FirstLoginPassword"), or a build does.
#ifndef KT_FIRST_LOGIN_PASSWORD
#define KT_FIRST_LOGIN_PASSWORD ""
#endif
#ifndef KT_EDITION33_ACTIVATION_PASSWORD
#define KT_EDITION33_ACTIVATION_PASSWORD "1234"
#endif
