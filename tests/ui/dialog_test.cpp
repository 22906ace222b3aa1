// Tests of the dialog code under a real X server.
