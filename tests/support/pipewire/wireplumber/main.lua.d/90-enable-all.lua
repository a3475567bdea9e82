-- The session manager of the tests' private PipeWire server: default nodes,
-- stream linking and volumes, but none of the machine's devices, and no
-- access control for sandboxed clients (it needs a session bus; the server's
-- own access module lets ordinary clients in).
load_module("metadata")
device_defaults.enable()
stream_defaults.enable()
-- The default source (scripts/test-sine.lua).
load_script("test-sine.lua")
