/* String ids of the launcher's string table, shared by the launcher and its
 * resource script. */
#ifndef LANVO_RESOURCES_H
#define LANVO_RESOURCES_H

#define MSG_USAGE 101
#define MSG_LAUNCH_FAILED 103
#define MSG_UNIX_PATH_FAILED 104

#endif
