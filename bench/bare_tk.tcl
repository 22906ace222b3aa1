# The least a Tk program does before its window shows: one 915x512 toplevel.
wm geometry . 915x512
