// wrapper_host: what the desktop and the web platform share of the host
// services. Private to the platforms.
#pragma once

// Has every score and store request refused (PLAT_MSG_CODE_ABORT), after
// logging what it asked for.
void host_refuse_requests();
