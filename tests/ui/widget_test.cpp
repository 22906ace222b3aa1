// Tests of the widget code under a real X server.
