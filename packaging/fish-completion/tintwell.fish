# fish completion for tintwell: options, slot and color names, directories
# after -C (those of the image after --image FILE), files after --image, and
# the image's FAT partitions after --partition.

set -g __tintwell_slots color-background bw-background border emphasis foreground highlights \
    messages reports
set -g __tintwell_colors black blue green cyan red magenta brown light-gray dark-gray light-blue \
    light-green light-cyan light-red light-magenta yellow white

# Whether the token before the one being completed is $argv[1].
function __tintwell_after
    set -l tokens (commandline -opc)
    test (count $tokens) -gt 1; and test "$tokens[-1]" = $argv[1]
end

# The names of $argv[2..] that begin with the text after the last comma of
# $argv[1], as the program reads names: without regard to case, '_' or a
# blank as good as '-'. Each keeps what was typed, which fish then matches,
# and what came before it.
function __tintwell_names
    set -l typed $argv[1]
    set -l front (string replace -r '[^,]*$' '' -- $typed)
    set -l last (string replace -r '^.*,' '' -- $typed)
    set -l wanted (string lower -- $last | string replace -a -r '[_ ]' -)
    set -l length (string length -- "$last")
    for name in $argv[2..-1]
        string match -q -- "$wanted*" $name
        and echo "$front$last"(string sub -s (math $length + 1) -- $name)
    end
end

# The SLOT=COLOR pairs of --set, after the last comma.
function __tintwell_pairs
    set -l typed $argv[1]
    set -l pair (string replace -r '^.*,' '' -- $typed)
    if string match -q -- '*=*' $pair
        set -l slot (string replace -r '=.*' '' -- $pair)
        set -l front (string replace -r '[^,]*$' '' -- $typed)$slot=
        for color in (__tintwell_names (string replace -r '^[^=]*=' '' -- $pair) $__tintwell_colors)
            echo "$front$color"
        end
    else
        __tintwell_names $typed $__tintwell_slots | string replace -r '$' =
    end
end

# The image the command line names, and its partition, as the program's
# options to ask it what the image holds.
function __tintwell_image_options
    set -l tokens (commandline -opc)
    set -l next
    for token in $tokens[2..-1]
        switch "$next"
            case image
                echo --image $token
            case partition
                echo --partition $token
        end
        set next
        switch $token
            case '--image=*' '--partition=*'
                string split -m 1 = -- $token
            case --image
                set next image
            case --partition
                set next partition
        end
    end
end

# What the program being completed lists of the image ($argv[1]); nothing of
# a virtual machine's disk, which would start qemu-nbd on every Tab.
function __tintwell_image_list
    set -l asked (__tintwell_image_options | string split ' ')
    contains -- --image $asked; or return 1
    set -l program (commandline -opc)[1]
    $program $asked $argv[1] 2>/dev/null </dev/null
end

function __tintwell_directories
    if contains -- --image (__tintwell_image_options | string split ' ')
        set -l typed (commandline -ct)
        for place in (__tintwell_image_list --list-directories)
            string match -q -- '/*' $typed; or set place (string replace -r '^/' '' -- $place)
            test -n "$place"; and echo $place
        end
    else
        __fish_complete_directories (commandline -ct)
    end
end

complete -c tintwell -f
complete -c tintwell -s C -x -a '(__tintwell_directories)' -d 'Run as if started in DIR'
complete -c tintwell -l image -r -F -d 'Work inside the FAT disk image FILE'
complete -c tintwell -l partition -x -a '(__tintwell_image_list --list-partitions)' \
    -d "The image's partition N"
complete -c tintwell -l palette -x -a 'pc ansi' -d 'The palette of the screen'
complete -c tintwell -l get -d 'Print the colors'
complete -c tintwell -n '__tintwell_after --get' \
    -a '(__tintwell_names (commandline -ct) $__tintwell_slots)'
complete -c tintwell -l set -x -a '(__tintwell_pairs (commandline -ct))' -d 'Set slots and save'
complete -c tintwell -l set-from -r -F -d "Set the slots of FILE's lines"
complete -c tintwell -l keep -d 'Keep the original as VORLUND.OLD'
complete -c tintwell -l restore -d 'Set the colors VORLUND.OLD holds'
complete -c tintwell -s n -l dry-run -d 'Print each change; write nothing'
complete -c tintwell -s q -l quiet -d 'Print nothing for a save that succeeds'
complete -c tintwell -l find -d 'Print where in the image VORLUND.EXE is'
complete -c tintwell -s h -l help -d 'Show the help'
complete -c tintwell -l version -d 'Show the version'
