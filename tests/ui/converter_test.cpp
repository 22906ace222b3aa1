// Tests of the converter code under a real X server.
