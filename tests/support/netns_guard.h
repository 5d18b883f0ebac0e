// Tests that open the link call this first: it fails the test unless the
// process runs in a private network namespace with only loopback, so that no
// test traffic can ever leave this machine.
#pragma once

void RequirePrivateNetwork();
