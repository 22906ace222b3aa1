// Tests of the help code under a real X server.
