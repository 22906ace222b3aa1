# A drag source that offers file URIs, as a file manager does.
# Usage: wish drag_source.tcl X Y URI...
package require tkdnd
lassign $argv x y
set uris [lrange $argv 2 end]
wm overrideredirect . 1
wm geometry . 80x80+$x+$y
label .source -text drag -background "#884444" -width 10 -height 5
pack .source -fill both -expand 1
tkdnd::drag_source register .source DND_Files
proc offer {} { return [list copy DND_Files $::uris] }
bind .source <<DragInitCmd>> offer
bind .source <<DragEndCmd>> {puts "ended %A"; flush stdout}
update
puts ready
flush stdout
