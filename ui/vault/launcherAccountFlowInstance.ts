import { createLauncherAccountFlow } from './launcherAccountFlow'

/** The launcher page's one account flow, shared by its dialogs and the parts it plugs in. */
export const launcherAccountFlow = createLauncherAccountFlow()
