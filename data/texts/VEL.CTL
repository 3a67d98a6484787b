; VEL.CTL - configuration of Ironvale's door kit.
;
; One "KEYWORD value" per line, keywords in any case; ";" starts a comment.
; A keyword left out (or commented out, as some are below) takes the default
; named beside it. The kit reads VEL.CTL in the door's current directory
; first, then at the game's root path (where velsetup wrote this one); the
; kit's -C FILE option names another file.

; Drop file the BBS writes for the caller: a file, or a node directory in
; which DOOR32.SYS, DOOR.SYS or DORINFO1.DEF (any case) is looked for. The
; command line's -D PATH wins over it. Default: none. Without a drop file the
; door starts only in local mode (-L on the command line); an empty -D (a BBS
; placeholder left unfilled) is refused.
;DROPFILE /sbbs/node1

; Kind of drop file. Kept for older configurations: the kit tells the kind
; from the file's name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF).
;DROPTYPE DOOR32

; Local mode (the caller is this console, with the sysop's hot keys) comes only
; from -L on the command line, never from this file.

; What the caller's terminal is sent: CP437 (BBS terminals such as SyncTERM)
; or UTF8 (modern terminals). The -E option wins over it. Default: not set,
; which is CP437 for a remote caller and the locale's encoding for a local one.
;ENCODING cp437

; Seconds without a key before the visit ends; 0 = never.
INACTIVITY 300

; The kit's status line on the bottom row of the local screen: the caller's
; name, the node and the time left.
STATUSLINE yes

; Colours of that status line (PC colours: foreground 0..15, background 0..7).
STATFORE 15
STATBACK 1

; YES makes the game pause after each block of a large screen (the intro,
; every map row, pop-up windows) so a slow modem can keep up. Default: not set
; (no pauses).
;SLOWOK no

; Expanded memory: kept for the game's sake, no meaning on this system.
;ESMOK no

; Node number when neither the drop file, the -N option nor the environment
; (SBBSNNUM, TASK) gives one. Default 0.
;NODE 0

; YES: every start of the door appends a block to VEL/DATA/VELGAME.LOG (the
; command line, the drop file's lines and their meaning, the lines of this
; file taken and refused, the transport and why), as -V does. Default: no,
; and then only a refused start leaves a line there.
;LOG no
