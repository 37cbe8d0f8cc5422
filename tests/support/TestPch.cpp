// The one source of each test folder's precompiled-header target: the header
// is built for it and reused by the folder's tests.
