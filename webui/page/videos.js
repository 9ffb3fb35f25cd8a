// The account's uploaded videos: the manager's page of them with its order and paging, and
// each video's actions with their outcome.
import {attempt, button, library, on, outcome} from '/events.js';
import {chooseAlbum} from '/albums.js';

const rows = document.getElementById('video-rows');
const said = document.getElementById('video-outcome');
const sort = document.getElementById('video-sort');
const pageText = document.getElementById('video-page');
const prev = document.getElementById('video-prev');
const next = document.getElementById('video-next');
let shown = {items: [], page: 1, pages: 0, sort: 0};

function count(n) {
  return n === null || n === undefined ? '–' : String(n);
}

// Covers only from where the tool allows them: anything else is not drawn at all.
function cover(video) {
  const cell = document.createElement('td');
  if (video.cover) {
    const img = document.createElement('img');
    img.src = video.cover;
    img.alt = '';
    img.width = 64;
    img.height = 36;
    cell.append(img);
  }
  return cell;
}

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function rowOf(video) {
  const tr = document.createElement('tr');
  tr.dataset.vid = video.vid;
  const title = video.title || video.vid;
  tr.append(cover(video), cell(title, 'title'),
            cell(video.statusText + (video.recommended ? ', recommended' : ''), 'status'),
            cell(count(video.views)), cell(count(video.comments)));
  const actions = document.createElement('td');
  actions.append(
      button('Delete', 'Delete ' + title, () => {
        outcome(said, 'Deleting ' + title + '…');
        attempt(said, 'DeleteUploadedVideo', [video.vid]).catch(() => {});
      }),
      video.recommended
          ? button('Unrecommend', 'Withdraw the recommendation of ' + title,
                   () => attempt(said, 'OnRecommendVideos', [video.vid, 2]).catch(() => {}))
          : button('Recommend', 'Recommend ' + title,
                   () => attempt(said, 'OnRecommendVideos', [video.vid, 1]).catch(() => {})),
      button('Release', 'Release ' + title,
             () => attempt(said, 'OnUploadManualRelease', [video.vid, 1]).catch(() => {})),
      button('Retry', 'Retry the upload of ' + title, () => retry(video)),
      button('Add to album', 'Add ' + title + ' to an album', () => chooseAlbum(video)));
  tr.append(actions);
  return tr;
}

// The manager answers a retry only by the video's new status.
async function retry(video) {
  try {
    await attempt(said, 'RetryUploadVideoItem', [video.vid]);
    const now = (await library()).videos.items.find((v) => v.vid === video.vid);
    outcome(said, now && now.status !== video.status
                      ? (now.title || now.vid) + ': queued again'
                      : (video.title || video.vid) +
                            ': not retried: only a failed upload whose file is queued can be');
  } catch (error) {
    // attempt said why
  }
}

function draw(videos) {
  shown = videos;
  rows.replaceChildren(...videos.items.map(rowOf));
  document.getElementById('videos-empty').hidden = videos.items.length > 0;
  sort.value = String(videos.sort);
  const pages = Math.max(videos.pages, 0);
  pageText.textContent = pages > 0 ? 'Page ' + videos.page + ' of ' + pages : '';
  prev.disabled = videos.page <= 1;
  next.disabled = videos.page >= pages;
}

function update(video) {
  const i = shown.items.findIndex((v) => v.vid === video.vid);
  if (i < 0) return;
  shown.items[i] = video;
  const old = rows.querySelector('tr[data-vid="' + CSS.escape(video.vid) + '"]');
  if (old) old.replaceWith(rowOf(video));
}

// One request for the page at a time: replies to overlapping ones may come in either order,
// and an older page must not replace a newer one. A burst of finished uploads asks once more.
let loading = false;
let again = false;
function request(method, args) {
  if (loading) {
    again = true;
    return;
  }
  loading = true;
  // A refused call brings no load event: a request asked for meanwhile goes now.
  attempt(said, method, args).catch(loaded);
}

function loaded() {
  loading = false;
  if (again) {
    again = false;
    request('RequestUploadVideos', [0]);
  }
}

function refresh() {
  request('RequestUploadVideos', [0]);
}

// Finished uploads ask for the page at most once a second: a queue of many small files would
// keep the manager fetching otherwise.
let finishTimer = 0;
function refreshSoon() {
  if (finishTimer) return;
  finishTimer = setTimeout(() => {
    finishTimer = 0;
    refresh();
  }, 1000);
}

// The manager moves its page and sort at once; only the fetch waits for the one before it.
sort.addEventListener('change', () => {
  attempt(said, 'SortUploadVideos', [Number(sort.value)]).catch(() => {});
});
prev.addEventListener('click', () => attempt(said, 'OnVideoListPageUp', []).catch(() => {}));
next.addEventListener('click', () => attempt(said, 'OnVideoListPageDown', []).catch(() => {}));
document.getElementById('video-refresh').addEventListener('click', refresh);

on('OnUploadVideoDataLoadStatus', (data) => {
  if (data.status === 1) draw(data.videos);
  if (data.status === 4) outcome(said, 'The service did not list the videos.');
  if (data.status === 1 || data.status === 4) loaded();
});
on('OnUpdateVideoItem', (data) => { if (data.video) update(data.video); });
on('OnUploadSortTypeChange', (data) => { sort.value = String(data.sortType); });
on('OnDeleteUploadResult', (data) => {
  outcome(said, data.result === 1 ? 'Deleted.' : 'The service refused to delete the video.');
});
// A finished delete asks for the page again, as does a finished upload.
on('OnNeedRequestUploadVideos', refresh);
on('OnUploadFileFinish', refreshSoon);
on('OnRecommendVideoResult', (data) => {
  outcome(said, data.text + (data.result >= 4 ? ' (' + data.remainCount + ' remaining)' : ''));
});
on('OnManualReleaseResult', (data) => {
  outcome(said, data.result === 1 ? 'Released.' : 'The service refused to release the video.');
});

// Each (re)connect of the stream: the page is asked for again, and only once the stream is
// there to hear the answer (the manager's list is empty while it waits for one, so reading it
// meanwhile would show nothing).
let first = true;
on('snapshot', () => {
  loading = false;
  again = false;
  request('RequestUploadVideos', [first ? 1 : 0]);
  first = false;
});
