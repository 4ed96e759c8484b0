// The page's entry: binds every part of the page, sets the order in which they are drawn
// from a new state, and starts polling. Plain ES modules, no framework and no build step:
//   dom.js             element lookup, escaping, keyed list drawing, toasts
//   api.js             requests to the program's API
//   format.js          dates and times, short texts, whole numbers
//   state.js           the client state, polling /api/state, the redraw
//   dialogs.js         the one dialog (confirmations, one-field dialogs and the rest)
//   log.js             the log panel and task tracking
//   topbar.js          version, mock tag, browser chip
//   alerts.js          the banners of what a person is needed for, the page's notifications
//   account_text.js    how an account is named and pictured
//   account_actions.js what can be done to one account
//   accounts.js        the accounts pane
//   menu.js            the accounts' right-click menu
//   bulk.js            the bulk bar
//   current.js         the current-account bar and the switch dialog
//   login.js           the QR login dialog
//   settings.js        the settings dialog and the browser lookup's words
//   stats.js           the statistics board and its CSV export
//   checks.js          the flow check: each account's last check, on demand and daily
//   video.js           the video pane: folder, list, single publish, options, quotas, resets
//   batch.js           batch publishing: dialog, plan preview, stop, unfinished batches
import { onRedraw, startPolling } from './state.js';
import { bindDialogs } from './dialogs.js';
import { bindLog, drawLogPanel, forgetLog } from './log.js';
import { bindTopBar, drawTopBar } from './topbar.js';
import { bindAlerts, drawAlerts, forgetAlerts } from './alerts.js';
import { bindAccounts, drawAccounts, forgetAccounts } from './accounts.js';
import { bindMenu } from './menu.js';
import { bindBulk } from './bulk.js';
import { bindCurrent, drawCurrent } from './current.js';
import { bindLogin } from './login.js';
import { bindSettings, fillFolderExample } from './settings.js';
import { bindStats } from './stats.js';
import { bindChecks } from './checks.js';
import { bindVideo, drawVideoPane, forgetVideoPane } from './video.js';
import { bindBatch, syncBatch } from './batch.js';

// The log first: it reads the log's scroll position before anything else changes.
onRedraw(drawLogPanel, forgetLog);
onRedraw(drawTopBar);
onRedraw(drawAlerts, forgetAlerts);
onRedraw(drawAccounts, forgetAccounts);
onRedraw(drawCurrent);
onRedraw(drawVideoPane, forgetVideoPane);
onRedraw(syncBatch);

bindMenu();
bindDialogs();
bindLog();
bindTopBar();
bindAlerts();
bindAccounts();
bindBulk();
bindCurrent();
bindLogin();
bindSettings();
bindStats();
bindChecks();
bindVideo();
bindBatch();
fillFolderExample();
startPolling();
